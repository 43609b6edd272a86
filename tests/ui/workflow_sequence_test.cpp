// The workflow as a state machine: whole runs from the file loads through "Update" and the
// device's answers, with the sentences, the controls and the next command after every event. The
// port is a pseudo-terminal; the answers are handed to the handlers as the queue would.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/crc16.h"
#include "tests/ui/workflow_test_support.h"

namespace {

using Lines = std::vector<std::string>;

// What a scenario step does to the workflow. SequenceTest::Apply turns each value into a file
// load, a button press or a call to one of the workflow's handlers, so a new value needs a case
// there too.
enum class EEvent {
    LoadMcu,
    LoadMissingMcu,
    LoadFpga,
    Update,
    Response,
    StreamEnd,
    Error,
    Failure,
    Exit
};

// One event together with everything expected right after it. The first three fields and Second
// are the input, the others are the result. Rows are written in field order, so a new field
// belongs at the end with a default, or every row has to change.
struct Step {
    EEvent Event;
    std::uint32_t Code;
    // First data byte of the answer: the major version for READ_BOOT_INFO, 1 for a matching
    // READ_CRC, or the error code as an unsigned byte, so 0xFE is shown as -2.
    std::uint8_t First;
    // Exactly the sentences this one event adds, in order. An empty list demands that the event
    // says nothing.
    Lines Sentences;
    const char* Buttons;  // "Load MCU File", "Load FPGA files", "Update"
    const char* Lists;    // port, baud
    // The engine's last command after the event. It is 0 until the first "Update", and it keeps
    // its value when an event sends nothing, so a repeated value means that no other command went
    // out.
    std::uint8_t LastSent;
    std::uint8_t Second = 0;
};

// A run from a fresh workflow. The steps build on one another: the buttons, the lists and the last
// command expected in one row are the starting point of the next.
struct Scenario {
    const char* Name;
    bool FpgaEnabled;
    std::vector<Step> Steps;
    // Decides what a READ_CRC error means before anything is erased. VerifyOnly ends with "differs
    // from the file", SkipIfCurrent goes on to ERASE_FLASH, and with None the first READ_CRC comes
    // only after programming, where an error is a failed verification.
    EFirmwareCheck Check = EFirmwareCheck::None;
};

// The same sentence is expected whichever command stays unanswered; the command itself shows only
// in the outcome's FailedCommand.
constexpr const char* kNoResponse = "No response from the device. Operation failed";
// Both sentences come from the button press itself, before any answer, so they belong to the
// Update step and not to the step after it.
const Lines kStart = {"Sending bootloader info request", "Attempt to open connection"};

// "Update" and the READ_BOOT_INFO answer that follows it.
std::vector<Step> Connect(std::uint8_t major, std::uint8_t minor, bool firstTime) {
    // "Device connected" is expected only when the workflow first hears from the device. A second
    // run on the same connection starts directly with the version sentence.
    Lines connected;
    if (firstTime) {
        connected.push_back("Device connected");
    }
    // to_string takes the byte as a number, so major 1 and minor 5 give "1.5".
    connected.push_back("Bootloader firmware version " + std::to_string(major) + "." +
                        std::to_string(minor));
    // The answer itself makes the workflow send the next command, so ERASE_FLASH is already the
    // last command here, while the buttons stay off for the rest of the MCU sequence.
    Step answer{EEvent::Response, READ_BOOT_INFO, major, connected, "000", "00", ERASE_FLASH};
    // Second is the last field, behind the expected values, and is therefore set apart from the
    // braces.
    answer.Second = minor;
    // Before the first connection the port list is still enabled, giving "10". Once the device has
    // answered both lists stay off, so a later run starts with "00".
    return {{EEvent::Update, 0, 0, kStart, "000", firstTime ? "10" : "00", READ_BOOT_INFO}, answer};
}

// "Update" and the READ_BOOT_INFO answer when the firmware is compared first: READ_CRC goes out,
// not ERASE_FLASH.
std::vector<Step> ConnectAndCompare() {
    // Element 0 is the button press and element 1 the READ_BOOT_INFO answer. Only the answer
    // differs from a plain run, so a step added to Connect before it would shift this index.
    std::vector<Step> steps = Connect(1, 5, true);
    steps[1].Sentences.push_back("Comparing the MCU firmware with the file...");
    steps[1].LastSent = READ_CRC;
    return steps;
}

// Concatenates the parts in the order given, so a scenario can mix single steps written in braces
// with the shared sequences above.
std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> steps;
    for (const std::vector<Step>& part : parts) {
        steps.insert(steps.end(), part.begin(), part.end());
    }
    return steps;
}

// clang-format off
// event, code, first data byte, sentences, buttons, lists, last command built
const std::vector<Step> kEraseAndProgram = {
    {EEvent::Response, ERASE_FLASH, 0, {"MCU erased", "Programming MCU in progress..."}, "000", "00", PROGRAM_FLASH},
    {EEvent::Response, PROGRAM_FLASH, 0, {"Programming MCU completed"}, "000", "00", READ_CRC},
};

// In the first scenario the load gives "101" because the FPGA button stays off without the FPGA
// half. Connect turns all three buttons off, and READ_CRC with data 1 brings "101" back and sends
// RUN_APPLICATION. The second Connect passes false, so it expects neither "Device connected" nor
// an enabled port list.
const std::vector<Scenario>& Scenarios() {
    // One "Load FPGA files" step reports both files, the algo file first. The sizes are those of
    // the two test files and come back in the byte count of the outcome test below.
    const Lines vmeLoaded = {"FPGA algo file loaded successfully, size 600 bytes",
                             "FPGA data file loaded successfully, size 1500 bytes"};
    const std::string mcuLoaded = "MCU file loaded successfully";
    const std::string verified = "MCU verification successfull";
    // The stalled scenario shows that a failed first contact leaves the buttons at "000" and the
    // port list on. The first REQUEST_DATA_FPGA then counts as the connection and enables "Update"
    // alone, the second one is silent, and ERROR_DATA_FPGA brings all three buttons back.
    // READ_BOOT_INFO stays the last command throughout, as none of these events sends one.
    static const std::vector<Scenario> scenarios = {
        {"successful run then a second run without Device connected", false, Join({
            {{EEvent::LoadMcu, 0, 0, {mcuLoaded}, "101", "10", 0}},
            Connect(1, 5, true),
            kEraseAndProgram,
            {{EEvent::Response, READ_CRC, 1, {verified}, "101", "00", RUN_APPLICATION}},
            Connect(1, 6, false),
            kEraseAndProgram,
            {{EEvent::Response, READ_CRC, 1, {verified}, "101", "00", RUN_APPLICATION},
             {EEvent::Exit, 0, 0, {"Device disconnected"}, "101", "00", RUN_APPLICATION}}})},

        {"FPGA half on: verification, then the device streams both files", true, Join({
            {{EEvent::LoadFpga, 0, 0, vmeLoaded, "110", "10", 0},
             {EEvent::LoadMcu, 0, 0, {mcuLoaded}, "111", "10", 0}},
            Connect(1, 5, true),
            kEraseAndProgram,
            {{EEvent::Response, READ_CRC, 1, {verified, "Streaming FPGA data file..."}, "111", "00", RUN_APPLICATION},
             {EEvent::Response, REQUEST_DATA_FPGA, 0, {}, "111", "00", RUN_APPLICATION},
             {EEvent::StreamEnd, STREAM_DATA_COMPLETE, 0, {"Streaming FPGA algo file..."}, "111", "00", RUN_APPLICATION},
             {EEvent::StreamEnd, STREAM_ALGO_COMPLETE, 0, {"Programming FPGA..."}, "111", "00", RUN_APPLICATION},
             {EEvent::Response, COMPLETE_DATA_FPGA, 0, {"FPGA programming completed"}, "111", "00", RUN_APPLICATION}}})},

        {"stalled after no answer, until the application asks for data", true, {
            {EEvent::LoadFpga, 0, 0, vmeLoaded, "110", "10", 0},
            {EEvent::LoadMcu, 0, 0, {mcuLoaded}, "111", "10", 0},
            {EEvent::Update, 0, 0, kStart, "000", "10", READ_BOOT_INFO},
            {EEvent::Failure, READ_BOOT_INFO, 0, {kNoResponse}, "000", "10", READ_BOOT_INFO},
            {EEvent::Response, REQUEST_DATA_FPGA, 0, {"Device connected"}, "001", "00", READ_BOOT_INFO},
            {EEvent::Response, REQUEST_DATA_FPGA, 0, {}, "001", "00", READ_BOOT_INFO},
            {EEvent::Error, ERROR_DATA_FPGA, 0xFE, {"Receive error FPGA, code=-2"}, "111", "00", READ_BOOT_INFO}}},

        {"no answer while erasing, programming or verifying", false, Join({
            {{EEvent::LoadMcu, 0, 0, {mcuLoaded}, "101", "10", 0}},
            Connect(1, 5, true),
            {{EEvent::Failure, ERASE_FLASH, 0, {kNoResponse}, "101", "00", ERASE_FLASH}},
            Connect(1, 5, false),
            {kEraseAndProgram[0],
             {EEvent::Failure, PROGRAM_FLASH, 0, {kNoResponse}, "101", "00", PROGRAM_FLASH}},
            Connect(1, 5, false),
            kEraseAndProgram,
            {{EEvent::Failure, READ_CRC, 0, {kNoResponse}, "101", "00", READ_CRC},
             // A late ERASE_FLASH answer after the failure sends and says nothing.
             {EEvent::Response, ERASE_FLASH, 0, {}, "101", "00", READ_CRC}}})},

        {"verification failed", false, Join({
            {{EEvent::LoadMcu, 0, 0, {mcuLoaded}, "101", "10", 0}},
            Connect(1, 5, true),
            kEraseAndProgram,
            {{EEvent::Error, READ_CRC, 0, {"MCU verification failed"}, "101", "00", READ_CRC}}})},

        {"verify only: the device holds the file; a repeated answer compares again", false, Join({
            {{EEvent::LoadMcu, 0, 0, {mcuLoaded}, "101", "10", 0}},
            ConnectAndCompare(),
            {{EEvent::Response, READ_CRC, 1, {"MCU firmware matches the file"}, "101", "00", READ_CRC},
             {EEvent::Response, READ_BOOT_INFO, 1, {"Bootloader firmware version 1.0", "Comparing the MCU firmware with the file..."}, "101", "00", READ_CRC}}}),
         EFirmwareCheck::VerifyOnly},

        {"verify only: other firmware", false, Join({
            {{EEvent::LoadMcu, 0, 0, {mcuLoaded}, "101", "10", 0}},
            ConnectAndCompare(),
            {{EEvent::Error, READ_CRC, 0, {"MCU firmware differs from the file"}, "101", "00", READ_CRC}}}),
         EFirmwareCheck::VerifyOnly},

        {"skip if current: the application starts without erasing", false, Join({
            {{EEvent::LoadMcu, 0, 0, {mcuLoaded}, "101", "10", 0}},
            ConnectAndCompare(),
            {{EEvent::Response, READ_CRC, 1, {"MCU firmware already current, erase and programming skipped"}, "101", "00", RUN_APPLICATION}}}),
         EFirmwareCheck::SkipIfCurrent},

        {"skip if current: other firmware is updated as usual", false, Join({
            {{EEvent::LoadMcu, 0, 0, {mcuLoaded}, "101", "10", 0}},
            ConnectAndCompare(),
            {{EEvent::Error, READ_CRC, 0, {"MCU firmware differs from the file, updating"}, "000", "00", ERASE_FLASH}},
            kEraseAndProgram,
            {{EEvent::Response, READ_CRC, 1, {verified}, "101", "00", RUN_APPLICATION}}}),
         EFirmwareCheck::SkipIfCurrent},

        // A failed load keeps "Update" enabled but leaves no HEX file to program from: the run
        // stops before the erase, the device keeps its firmware.
        {"a run with no HEX file to program stops before the erase", false, Join({
            {{EEvent::LoadMcu, 0, 0, {mcuLoaded}, "101", "10", 0},
             {EEvent::LoadMissingMcu, 0, 0, {"MCU file loading failed", "cannot be opened: No such file or directory"}, "101", "10", 0}},
            {{EEvent::Update, 0, 0, kStart, "000", "10", READ_BOOT_INFO},
             {EEvent::Response, READ_BOOT_INFO, 1, {"Device connected", "Bootloader firmware version 1.0",
              "Unable to send the next command. Operation failed"}, "101", "00", READ_BOOT_INFO},
             {EEvent::Update, 0, 0, kStart, "000", "00", READ_BOOT_INFO}}})},
    };
    // Built on the first call and kept, so the reference stays valid for the rest of the test run.
    return scenarios;
}
// clang-format on

class SequenceTest : public WorkflowFixture, public ::testing::WithParamInterface<Scenario> {
  protected:
    // Carries out the input half of a step and checks nothing; the test body compares the results
    // afterwards. Answers, errors and failures go straight to their handlers, while a stream end
    // goes through DispatchNotification.
    void Apply(const Step& step) {
        switch (step.Event) {
            case EEvent::LoadMcu:
                LoadMcu("valid.hex");
                break;
            // A missing file replaces the HEX file loaded before with nothing to program, although
            // "Update" stays enabled. That is how a run gets as far as READ_BOOT_INFO and then
            // cannot send the erase.
            case EEvent::LoadMissingMcu:
                LoadMcu("missing.hex");
                break;
            case EEvent::LoadFpga:
                LoadFpga("algo.vme", "data.vme");
                break;
            case EEvent::Update:
                PressUpdate();
                break;
            case EEvent::Response:
                // Both data bytes go along because the version needs them: First 1 and Second 5
                // become "1.5". For other codes Second stays 0.
                Workflow->OnReceiveResponse(
                    MakeNotification(EEngineEvent::Response, step.Code, step.First, step.Second));
                break;
            case EEvent::StreamEnd:
                Workflow->DispatchNotification(
                    MakeNotification(EEngineEvent::StreamEnd, step.Code));
                break;
            case EEvent::Error:
                // Only First is passed on, as an error answer carries a single code byte in these
                // scenarios.
                Workflow->OnReceiveError(
                    MakeNotification(EEngineEvent::ErrorAnswer, step.Code, step.First));
                break;
            case EEvent::Failure:
                // A failure has no data from the device; the code names the command whose answer
                // never came.
                Workflow->OnTransmitFailure(
                    MakeNotification(EEngineEvent::TransmitFailure, step.Code));
                break;
            case EEvent::Exit:
                Workflow->OnExitConfirmed();
                break;
        }
    }
};

// Runs one scenario on one workflow and checks sentences, buttons, lists and last command after
// every step. These are EXPECT checks, so a wrong step doesn't hide the later ones, but since
// state carries over, the first failing step is the one to look at.
TEST_P(SequenceTest, EveryEventLeavesTheDocumentedState) {
    const Scenario& scenario = GetParam();
    CreateWithDevice(scenario.FpgaEnabled);
    // Has to come before the steps, because the READ_BOOT_INFO answer already chooses between
    // READ_CRC and ERASE_FLASH by this setting.
    Workflow->SetFirmwareCheck(scenario.Check);
    for (std::size_t i = 0; i < scenario.Steps.size(); ++i) {
        const Step& step = scenario.Steps[i];
        // Names the step in a failure message, counted from 0 over the joined list, so after a
        // load step the Connect steps are 1 and 2.
        SCOPED_TRACE("step " + std::to_string(i));
        Apply(step);
        // TakeSentences returns what was added since the last call. It must be called exactly once
        // per step, or one step's sentences would be counted with the next.
        EXPECT_EQ(View.TakeSentences(), step.Sentences);
        EXPECT_EQ(View.Buttons(), step.Buttons);
        EXPECT_EQ(View.Lists(), step.Lists);
        EXPECT_EQ(Engine().GetLastSentCommand(), step.LastSent);
    }
}

// One test for each scenario, with the name made from the row by RowName.
INSTANTIATE_TEST_SUITE_P(Workflow, SequenceTest, ::testing::ValuesIn(Scenarios()),
                         RowName<Scenario>);

// The log box of one complete successful run, as the user reads it.
TEST_F(WorkflowFixture, SuccessfulRunShowsTheDocumentedSentences) {
    CreateWithDevice(false);
    LoadMcu("valid.hex");
    PressUpdate();
    // An assertion that ends the test: with no worker running the port did not open, and the
    // answers below would belong to no connection.
    ASSERT_TRUE(Engine().IsWorkerRunning());
    // All four answers carry the bytes 3 and 0x0C. The first reads them as version 3.12, and for
    // READ_CRC the non-zero first byte counts as a match.
    for (const std::uint32_t code : {READ_BOOT_INFO, ERASE_FLASH, PROGRAM_FLASH, READ_CRC}) {
        Workflow->OnReceiveResponse(MakeNotification(EEngineEvent::Response, code, 3, 0x0C));
    }
    // Compares the whole log from the first load on, not the part since the last call, so an extra
    // sentence anywhere in the run fails.
    EXPECT_EQ(
        View.Sentences,
        Lines({"MCU file loaded successfully", "Sending bootloader info request",
               "Attempt to open connection", "Device connected", "Bootloader firmware version 3.12",
               "MCU erased", "Programming MCU in progress...", "Programming MCU completed",
               "MCU verification successfull"}));
    EXPECT_EQ(View.Buttons(), "101");
    EXPECT_EQ(View.Lists(), "00");
    // One press of "Update" starts the timer once; the four answers must not start it again.
    EXPECT_EQ(View.TimerStarts, 1);
    // The sequence is over once the CRC matched, yet the device stays connected, which is why the
    // next run says no "Device connected".
    EXPECT_FALSE(Workflow->IsMcuSequenceActive());
    EXPECT_TRUE(Workflow->IsDeviceConnected());
}

// --- The outcome ------------------------------------------------------------------------------

enum class EOutcomeEvent { Update, Response, Error, Failure, Sent, PortFailed, Abandon };

// One event and the complete outcome expected after it. The fields from Failure on default to
// "nothing failed, nothing requested", so a row that leaves them out still checks that they are
// empty.
struct OutcomeStep {
    EOutcomeEvent Event;
    std::uint32_t Code;  // command code; for Abandon the EUpdateFailure
    std::uint8_t Data;
    EUpdateState State;
    EUpdateStep Step;
    EUpdateFailure Failure = EUpdateFailure::None;
    // Set when a command got no answer or could not be sent. A failed verification, an FPGA error,
    // a lost port or a front end that gives up leaves it 0.
    std::uint8_t FailedCommand = 0;
    // The device's code byte read as signed: 0xFE in Data gives -2 here.
    std::int32_t FpgaErrorCode = 0;
    // A running total, not the count of one step. REQUEST_DATA_FPGA raises it while the update
    // runs, whether it comes as a response or as an error: 1, then 2 in the row served to the end.
    // After the update has ended it stays as it is.
    std::uint32_t FpgaRequests = 0;
};

// Like Scenario, but for the outcome a front end reads instead of the sentences and controls. The
// files are loaded by the test itself, so the steps begin with "Update".
struct OutcomeScenario {
    const char* Name;
    bool FpgaEnabled;
    bool HexProgramsNothing;  // a failed load after a good one: no HEX file to program from
    std::vector<OutcomeStep> Steps;
};

// clang-format off
const std::vector<OutcomeScenario>& OutcomeScenarios() {
    using E = EOutcomeEvent;
    using S = EUpdateStep;
    using F = EUpdateFailure;
    constexpr auto running = EUpdateState::Running;
    constexpr auto succeeded = EUpdateState::Succeeded;
    constexpr auto failed = EUpdateState::Failed;
    // The common way to the point where the READ_CRC answer is awaited. Each answer moves the step
    // to the work that its successor command starts, so the ERASE_FLASH answer already gives
    // Programming.
    const std::vector<OutcomeStep> toVerifying = {
        {E::Update, 0, 0, running, S::Connecting},
        {E::Response, READ_BOOT_INFO, 1, running, S::Erasing},
        {E::Response, ERASE_FLASH, 0, running, S::Programming},
        {E::Response, PROGRAM_FLASH, 0, running, S::Verifying},
    };
    // Takes a fresh copy of the common steps for each scenario. It refers to the local
    // toVerifying, so it may be used only inside this function, as it is while the table is built.
    auto then = [&](std::vector<OutcomeStep> rest) {
        std::vector<OutcomeStep> steps = toVerifying;
        steps.insert(steps.end(), rest.begin(), rest.end());
        return steps;
    };
    // The rows share one rule: the first event that ends an update decides it. After Succeeded or
    // Failed, later answers, errors, failures and written frames leave the outcome alone, and only
    // a new "Update" goes back to Running with the failure cleared. RUN_APPLICATION being written
    // ends an update without the FPGA half, but with it only moves on to ServingFpga, where
    // COMPLETE_DATA_FPGA is the successful end.
    static const std::vector<OutcomeScenario> scenarios = {
        // The started application may ask for data at once: the MCU update has already ended.
        {"mcu only ends once RUN_APPLICATION is written", false, false, then({
            {E::Response, READ_CRC, 1, running, S::StartingApplication},
            {E::Response, REQUEST_DATA_FPGA, 0, running, S::StartingApplication, F::None, 0, 0, 1},
            {E::Sent, RUN_APPLICATION, 0, succeeded, S::StartingApplication, F::None, 0, 0, 1},
            {E::Error, REQUEST_DATA_FPGA, 0, succeeded, S::StartingApplication, F::None, 0, 0, 1},
            {E::Error, ERROR_DATA_FPGA, 3, succeeded, S::StartingApplication, F::None, 0, 0, 1}})},
        {"a written frame before verification ends nothing", false, false, {
            {E::Update, 0, 0, running, S::Connecting},
            {E::Sent, RUN_APPLICATION, 0, running, S::Connecting}}},
        {"fpga files served to the end", true, false, then({
            {E::Response, READ_CRC, 1, running, S::StartingApplication},
            {E::Sent, RUN_APPLICATION, 0, running, S::ServingFpga},
            {E::Response, REQUEST_DATA_FPGA, 0, running, S::ServingFpga, F::None, 0, 0, 1},
            {E::Error, REQUEST_DATA_FPGA, 0, running, S::ServingFpga, F::None, 0, 0, 2},
            {E::Response, COMPLETE_DATA_FPGA, 0, succeeded, S::ServingFpga, F::None, 0, 0, 2}})},
        {"fpga error from the device", true, false, then({
            {E::Response, READ_CRC, 1, running, S::StartingApplication},
            {E::Sent, RUN_APPLICATION, 0, running, S::ServingFpga},
            {E::Error, ERROR_DATA_FPGA, 0xFE, failed, S::ServingFpga, F::FpgaError, 0, -2},
            {E::Response, COMPLETE_DATA_FPGA, 0, failed, S::ServingFpga, F::FpgaError, 0, -2}})},
        {"no answer while erasing, then a late answer", false, false, {
            {E::Update, 0, 0, running, S::Connecting},
            {E::Response, READ_BOOT_INFO, 1, running, S::Erasing},
            {E::Failure, ERASE_FLASH, 0, failed, S::Erasing, F::NoResponse, ERASE_FLASH},
            {E::Response, ERASE_FLASH, 0, failed, S::Erasing, F::NoResponse, ERASE_FLASH}}},
        {"silent device", false, false, {
            {E::Update, 0, 0, running, S::Connecting},
            {E::Failure, READ_BOOT_INFO, 0, failed, S::Connecting, F::NoResponse, READ_BOOT_INFO}}},
        {"verification failed", false, false, then({
            {E::Error, READ_CRC, 0, failed, S::Verifying, F::VerificationFailed}})},
        {"no HEX file to program, then a new update", false, true, {
            {E::Update, 0, 0, running, S::Connecting},
            {E::Response, READ_BOOT_INFO, 1, failed, S::Connecting, F::StepNotSent, ERASE_FLASH},
            {E::Update, 0, 0, running, S::Connecting}}},
        // Where no answer is awaited, nothing but the port itself tells that the device is gone.
        {"port lost while the fpga files are served", true, false, then({
            {E::Response, READ_CRC, 1, running, S::StartingApplication},
            {E::Sent, RUN_APPLICATION, 0, running, S::ServingFpga},
            {E::Response, REQUEST_DATA_FPGA, 0, running, S::ServingFpga, F::None, 0, 0, 1},
            {E::PortFailed, 0, 0, failed, S::ServingFpga, F::PortFailed, 0, 0, 1},
            {E::Response, COMPLETE_DATA_FPGA, 0, failed, S::ServingFpga, F::PortFailed, 0, 0, 1}})},
        {"port lost before RUN_APPLICATION went out", false, false, then({
            {E::Response, READ_CRC, 1, running, S::StartingApplication},
            {E::PortFailed, 0, 0, failed, S::StartingApplication, F::PortFailed}})},
        // Where an answer is awaited, the loss ends the update at once all the same: the retries
        // running out afterwards change nothing.
        {"port lost while programming", false, false, {
            {E::Update, 0, 0, running, S::Connecting},
            {E::Response, READ_BOOT_INFO, 1, running, S::Erasing},
            {E::Response, ERASE_FLASH, 0, running, S::Programming},
            {E::PortFailed, 0, 0, failed, S::Programming, F::PortFailed},
            {E::Failure, PROGRAM_FLASH, 0, failed, S::Programming, F::PortFailed}}},
        {"port lost while connecting", false, false, {
            {E::Update, 0, 0, running, S::Connecting},
            {E::PortFailed, 0, 0, failed, S::Connecting, F::PortFailed},
            {E::Response, READ_BOOT_INFO, 1, failed, S::Connecting, F::PortFailed}}},
        {"port lost while verifying", false, false, then({
            {E::PortFailed, 0, 0, failed, S::Verifying, F::PortFailed},
            {E::Response, READ_CRC, 1, failed, S::Verifying, F::PortFailed}})},
        {"the front end gives up waiting", false, false, then({
            {E::Response, READ_CRC, 1, running, S::StartingApplication},
            {E::Abandon, static_cast<std::uint32_t>(F::ApplicationNotStarted), 0, failed,
             S::StartingApplication, F::ApplicationNotStarted},
            {E::Sent, RUN_APPLICATION, 0, failed, S::StartingApplication, F::ApplicationNotStarted}})},
    };
    return scenarios;
}
// clang-format on

class OutcomeTest : public WorkflowFixture,
                    public ::testing::WithParamInterface<OutcomeScenario> {};

// Replays one scenario and compares the whole outcome, the view's last notice and the exit
// questions after every step.
TEST_P(OutcomeTest, EveryEventLeavesTheDocumentedOutcome) {
    const OutcomeScenario& scenario = GetParam();
    CreateWithDevice(scenario.FpgaEnabled);
    LoadMcu("valid.hex");
    // The good file is loaded first because that is what enables "Update"; the failed load then
    // takes the HEX file away and leaves the button enabled.
    if (scenario.HexProgramsNothing) {
        LoadMcu("missing.hex");
    }
    if (scenario.FpgaEnabled) {
        LoadFpga("algo.vme", "data.vme");
    }
    // Loading files alone must not start an update.
    EXPECT_EQ(Workflow->GetOutcome().State, EUpdateState::Idle);
    for (std::size_t i = 0; i < scenario.Steps.size(); ++i) {
        const OutcomeStep& step = scenario.Steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        // The engine's events all go through DispatchNotification here, so the test covers their
        // routing by kind as well as their effect. Only the button press and the abandoning come
        // from the front end.
        switch (step.Event) {
            case EOutcomeEvent::Update:
                PressUpdate();
                break;
            case EOutcomeEvent::Response:
                Workflow->DispatchNotification(
                    MakeNotification(EEngineEvent::Response, step.Code, step.Data));
                break;
            case EOutcomeEvent::Error:
                Workflow->DispatchNotification(
                    MakeNotification(EEngineEvent::ErrorAnswer, step.Code, step.Data));
                break;
            case EOutcomeEvent::Failure:
                Workflow->DispatchNotification(
                    MakeNotification(EEngineEvent::TransmitFailure, step.Code));
                break;
            case EOutcomeEvent::Sent:
                // Stands for the engine's notice that a frame has been written. The tests hand it
                // over themselves, which lets a row place it before verification or after the
                // update was abandoned.
                Workflow->DispatchNotification(
                    MakeNotification(EEngineEvent::FrameSent, step.Code));
                break;
            case EOutcomeEvent::PortFailed:
                // A lost port belongs to no command, hence code 0 and an expected FailedCommand of
                // 0.
                Workflow->DispatchNotification(MakeNotification(EEngineEvent::PortFailed, 0));
                break;
            case EOutcomeEvent::Abandon:
                // The row holds the failure as a number in Code, so it is turned back into the
                // enum value that the front end would give as its reason.
                Workflow->AbandonUpdate(static_cast<EUpdateFailure>(step.Code));
                break;
        }
        const CUpdateOutcome& outcome = Workflow->GetOutcome();
        // The three enums are compared by name so that a mismatch prints words and not numbers.
        EXPECT_EQ(UpdateStateName(outcome.State), UpdateStateName(step.State));
        EXPECT_EQ(UpdateStepName(outcome.Step), UpdateStepName(step.Step));
        EXPECT_EQ(UpdateFailureName(outcome.Failure), UpdateFailureName(step.Failure));
        EXPECT_EQ(outcome.FailedCommand, step.FailedCommand);
        EXPECT_EQ(outcome.FpgaErrorCode, step.FpgaErrorCode);
        EXPECT_EQ(outcome.FpgaRequests, step.FpgaRequests);
        // The view has been told of where the update stands.
        ASSERT_FALSE(View.Outcomes.empty());
        // Equal to the last notice, not to a new one: a step that changes nothing, such as a late
        // answer, needs no further call of the view. The assertion before it guards back(), which
        // is undefined on an empty vector.
        EXPECT_TRUE(View.Outcomes.back() == outcome);
        // While it runs (FPGA serving included) every way out asks what is at stake; otherwise
        // Enter ends at once and the cancel command asks for confirmation.
        const bool running = step.State == EUpdateState::Running;
        // An empty string means that no question is asked. After the written RUN_APPLICATION of
        // the "mcu only" row, Enter changes from the warning to "", and cancel to "Confirm exit?".
        EXPECT_EQ(Workflow->ExitQuestion(EExitRequest::OkCommand),
                  running ? CUpdateWorkflow::kLeaveWhileRunning : "");
        EXPECT_EQ(Workflow->ExitQuestion(EExitRequest::CancelCommand),
                  running ? CUpdateWorkflow::kLeaveWhileRunning : "Confirm exit?");
    }
}

INSTANTIATE_TEST_SUITE_P(Workflow, OutcomeTest, ::testing::ValuesIn(OutcomeScenarios()),
                         RowName<OutcomeScenario>);

// What an ended update tells of the device: the bytes that went to it and the CRC of the file's
// image once the device's CRC matched it. valid.hex fills 32 bytes of the image; the FPGA files
// are 600 and 1500 bytes.
TEST_F(WorkflowFixture, TheOutcomeTellsWhatWentToTheDeviceAndTheCrcItMatched) {
    constexpr std::uint32_t kImageBytes = 32;
    // Rebuilds what valid.hex puts into the image, the bytes 0 to 31, so that the expected CRC is
    // computed here independently of the loader.
    std::vector<std::uint8_t> image(kImageBytes);
    // The byte counter is enough for 32. With an image of 256 bytes or more it would wrap from 255
    // to 0 and the loop would not end.
    for (std::uint8_t i = 0; i < kImageBytes; ++i) {
        image[i] = i;
    }
    const std::uint16_t imageCrc = Crc16(image.data(), kImageBytes);
    using E = EEngineEvent;
    // One complete run per row, with the result checked only at its end.
    struct Row {
        const char* Name;
        bool FpgaEnabled;
        EFirmwareCheck Check;
        std::vector<std::pair<E, std::uint32_t>> Events;  // after "Update"
        EUpdateState State;
        // What went to the device by the time the update ended: the image once PROGRAM_FLASH was
        // answered, and both FPGA files once they were served to the end.
        std::uint64_t BytesWritten;
        // Whether the device's CRC matched, which is independent of success: an FPGA error after a
        // good verification fails the update but keeps the CRC.
        bool Verified;
    };
    const std::vector<std::pair<E, std::uint32_t>> programmed = {
        {E::Response, READ_BOOT_INFO}, {E::Response, ERASE_FLASH}, {E::Response, PROGRAM_FLASH}};
    auto then = [&](std::vector<std::pair<E, std::uint32_t>> rest) {
        std::vector<std::pair<E, std::uint32_t>> events = programmed;
        events.insert(events.end(), rest.begin(), rest.end());
        return events;
    };
    // Worked totals: a failed verification still counts the 32 image bytes, as they were written
    // before the check. A run served to the end gives 32 + 600 + 1500 = 2132. Firmware that is
    // already current gives 0 bytes but a verified CRC, because the comparison alone matched it.
    const std::vector<Row> rows = {
        {"mcu only", false, EFirmwareCheck::None,
         then({{E::Response, READ_CRC}, {E::FrameSent, RUN_APPLICATION}}), EUpdateState::Succeeded,
         kImageBytes, true},
        {"verification failed", false, EFirmwareCheck::None, then({{E::ErrorAnswer, READ_CRC}}),
         EUpdateState::Failed, kImageBytes, false},
        {"no answer to the erase",
         false,
         EFirmwareCheck::None,
         {{E::Response, READ_BOOT_INFO}, {E::TransmitFailure, ERASE_FLASH}},
         EUpdateState::Failed,
         0,
         false},
        {"firmware already current",
         false,
         EFirmwareCheck::SkipIfCurrent,
         {{E::Response, READ_BOOT_INFO}, {E::Response, READ_CRC}, {E::FrameSent, RUN_APPLICATION}},
         EUpdateState::Succeeded,
         0,
         true},
        {"fpga files served to the end", true, EFirmwareCheck::None,
         then({{E::Response, READ_CRC},
               {E::FrameSent, RUN_APPLICATION},
               {E::Response, COMPLETE_DATA_FPGA}}),
         EUpdateState::Succeeded, kImageBytes + 600 + 1500, true},
        {"fpga error before any chunk", true, EFirmwareCheck::None,
         then({{E::Response, READ_CRC},
               {E::FrameSent, RUN_APPLICATION},
               {E::ErrorAnswer, ERROR_DATA_FPGA}}),
         EUpdateState::Failed, kImageBytes, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        CreateWithDevice(row.FpgaEnabled);
        // Set before "Update" is pressed, as the first answer acts on it.
        Workflow->SetFirmwareCheck(row.Check);
        LoadMcu("valid.hex");
        if (row.FpgaEnabled) {
            LoadFpga("algo.vme", "data.vme");
        }
        PressUpdate();
        for (const auto& [event, code] : row.Events) {
            // Checked before each event, so every event but the last must leave the update
            // running. The byte count must stay 0 until then too: it is filled in when the update
            // ends, not as the commands are answered.
            EXPECT_FALSE(Workflow->GetOutcome().IsFinished());
            EXPECT_EQ(Workflow->GetOutcome().BytesWritten, 0u);
            // The data byte 1 makes a READ_CRC response a match; with the other codes it has no
            // bearing on the fields checked below.
            Workflow->DispatchNotification(MakeNotification(event, code, 1));
        }
        const CUpdateOutcome& outcome = Workflow->GetOutcome();
        EXPECT_EQ(outcome.State, row.State);
        EXPECT_EQ(outcome.BytesWritten, row.BytesWritten);
        // Without a match the field must be empty rather than hold a CRC that differs, so a front
        // end can tell the two apart.
        EXPECT_EQ(outcome.VerifiedCrc,
                  row.Verified ? std::optional<std::uint16_t>(imageCrc) : std::nullopt);
        EXPECT_EQ(View.Outcomes.back(), outcome);
        // Ends this row's workflow before the next row creates its own.
        Workflow.reset();
    }
}

// Create is used here instead of CreateWithDevice, so there is no port to open. The failure comes
// out of the button press itself: no event is dispatched in this test.
TEST_F(WorkflowFixture, PortThatCannotBeOpenedEndsTheUpdateAtOnce) {
    Create(false);
    LoadMcu("valid.hex");
    PressUpdate();
    const CUpdateOutcome& outcome = Workflow->GetOutcome();
    EXPECT_EQ(outcome.State, EUpdateState::Failed);
    EXPECT_EQ(outcome.Step, EUpdateStep::OpeningPort);
    EXPECT_EQ(outcome.Failure, EUpdateFailure::PortNotOpened);
    // The view hears of both changes even though they happen within one press. The assertion also
    // protects the index below.
    ASSERT_EQ(View.Outcomes.size(), 2u);  // begun, then ended
    EXPECT_EQ(View.Outcomes[0].State, EUpdateState::Running);
}

// An answer that comes after its step was reported failed restarts nothing: no further command
// goes out and the log box gains no sentence.
TEST_F(WorkflowFixture, LateAnswerAfterAFailureRestartsNothing) {
    struct Row {
        const char* Name;
        std::vector<std::uint8_t> AnsweredSteps;  // answers before the step that fails
        std::uint8_t FailedCommand;
    };
    // Each row answers one command more than the row before and then lets the next one fail, so
    // every command of the MCU sequence is tried once.
    const std::vector<Row> rows = {
        {"READ_BOOT_INFO", {}, READ_BOOT_INFO},
        {"ERASE_FLASH", {READ_BOOT_INFO}, ERASE_FLASH},
        {"PROGRAM_FLASH", {READ_BOOT_INFO, ERASE_FLASH}, PROGRAM_FLASH},
        {"READ_CRC", {READ_BOOT_INFO, ERASE_FLASH, PROGRAM_FLASH}, READ_CRC},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        CreateWithDevice(false);
        LoadMcu("valid.hex");
        PressUpdate();
        for (std::uint8_t answered : row.AnsweredSteps) {
            Workflow->DispatchNotification(MakeNotification(EEngineEvent::Response, answered, 1));
        }
        // The last answer must have brought out exactly the command that is about to fail;
        // otherwise the failure below would be reported for a step that is not under way.
        ASSERT_EQ(Engine().GetLastSentCommand(), row.FailedCommand);
        Workflow->DispatchNotification(
            MakeNotification(EEngineEvent::TransmitFailure, row.FailedCommand));
        ASSERT_EQ(Workflow->GetOutcome().State, EUpdateState::Failed);
        // Counted after the failure, because the failure adds its own sentence.
        const std::size_t sentences = View.Sentences.size();

        // The answer would have been a good one in time: with data 1 even READ_CRC would have
        // counted as a match and sent RUN_APPLICATION.
        Workflow->DispatchNotification(
            MakeNotification(EEngineEvent::Response, row.FailedCommand, 1));
        // Had the sequence resumed, the next command would stand here, for example ERASE_FLASH in
        // the READ_BOOT_INFO row.
        EXPECT_EQ(Engine().GetLastSentCommand(), row.FailedCommand);
        EXPECT_EQ(View.Sentences.size(), sentences);
        EXPECT_EQ(Workflow->GetOutcome().State, EUpdateState::Failed);
        Workflow.reset();
    }
}

}  // namespace
