// The workflow as a state machine: whole runs from the file loads through "Update" and the
// device's answers, with the sentences, the controls and the next command after every event. The
// port is a pseudo-terminal; the answers are handed to the handlers as the queue would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/workflow_test_support.h"

namespace {

using Lines = std::vector<std::string>;

enum class EEvent { LoadMcu, LoadMissingMcu, LoadFpga, Update, Response, Error, Failure, Exit };

struct Step {
    EEvent Event;
    std::uint32_t Code;
    std::uint8_t First;
    Lines Sentences;
    const char* Buttons;  // "Load MCU File", "Load FPGA files", "Update"
    const char* Lists;    // port, baud
    std::uint8_t LastSent;
    std::uint8_t Second = 0;
};

struct Scenario {
    const char* Name;
    bool FpgaEnabled;
    std::vector<Step> Steps;
};

constexpr const char* kNoResponse = "No response from the device. Operation failed";
const Lines kStart = {"Sending bootloader info request", "Attempt to open connection"};

// "Update" and the READ_BOOT_INFO answer that follows it.
std::vector<Step> Connect(std::uint8_t major, std::uint8_t minor, bool firstTime) {
    Lines connected;
    if (firstTime) {
        connected.push_back("Device connected");
    }
    connected.push_back("Bootloader firmware version " + std::to_string(major) + "." +
                        std::to_string(minor));
    Step answer{EEvent::Response, READ_BOOT_INFO, major, connected, "000", "00", ERASE_FLASH};
    answer.Second = minor;
    return {{EEvent::Update, 0, 0, kStart, "000", firstTime ? "10" : "00", READ_BOOT_INFO}, answer};
}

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

const std::vector<Scenario>& Scenarios() {
    const Lines vmeLoaded = {"FPGA algo file loaded successfully, size 600 bytes",
                             "FPGA data file loaded successfully, size 1500 bytes"};
    const std::string mcuLoaded = "MCU file loaded successfully";
    const std::string verified = "MCU verification successfull";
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
             {EEvent::Response, STREAM_DATA_COMPLETE, 0, {"Streaming FPGA algo file..."}, "111", "00", RUN_APPLICATION},
             {EEvent::Response, STREAM_ALGO_COMPLETE, 0, {"Programming FPGA..."}, "111", "00", RUN_APPLICATION},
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
             // A late ERASE_FLASH answer after the failure sends nothing.
             {EEvent::Response, ERASE_FLASH, 0, {"MCU erased"}, "101", "00", READ_CRC}}})},

        {"verification failed", false, Join({
            {{EEvent::LoadMcu, 0, 0, {mcuLoaded}, "101", "10", 0}},
            Connect(1, 5, true),
            kEraseAndProgram,
            {{EEvent::Error, READ_CRC, 0, {"MCU verification failed"}, "101", "00", READ_CRC}}})},

        // A failed load keeps "Update" enabled but leaves no HEX file to program from.
        {"a run with no HEX file to program ends instead of stalling", false, Join({
            {{EEvent::LoadMcu, 0, 0, {mcuLoaded}, "101", "10", 0},
             {EEvent::LoadMissingMcu, 0, 0, {"MCU file loading failed"}, "101", "10", 0}},
            Connect(1, 5, true),
            {{EEvent::Response, ERASE_FLASH, 0, {"MCU erased", "Unable to send the next command. Operation failed"},
              "101", "00", PROGRAM_FLASH},
             {EEvent::Update, 0, 0, kStart, "000", "00", READ_BOOT_INFO}}})},
    };
    return scenarios;
}
// clang-format on

class SequenceTest : public WorkflowFixture, public ::testing::WithParamInterface<Scenario> {
  protected:
    void Apply(const Step& step) {
        switch (step.Event) {
            case EEvent::LoadMcu:
                LoadMcu("valid.hex");
                break;
            case EEvent::LoadMissingMcu:
                LoadMcu("missing.hex");
                break;
            case EEvent::LoadFpga:
                LoadFpga("algo.vme", "data.vme");
                break;
            case EEvent::Update:
                Workflow->OnUpdateClicked();
                break;
            case EEvent::Response:
                Workflow->OnReceiveResponse(
                    MakeNotification(WM_RX_RESPONSE, step.Code, step.First, step.Second));
                break;
            case EEvent::Error:
                Workflow->OnReceiveError(MakeNotification(WM_RX_ERROR, step.Code, step.First));
                break;
            case EEvent::Failure:
                Workflow->OnTransmitFailure(MakeNotification(WM_TX_FAILURE, step.Code));
                break;
            case EEvent::Exit:
                Workflow->OnExitConfirmed();
                break;
        }
    }
};

TEST_P(SequenceTest, EveryEventLeavesTheDocumentedState) {
    const Scenario& scenario = GetParam();
    CreateWithDevice(scenario.FpgaEnabled);
    for (std::size_t i = 0; i < scenario.Steps.size(); ++i) {
        const Step& step = scenario.Steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        Apply(step);
        EXPECT_EQ(View.TakeSentences(), step.Sentences);
        EXPECT_EQ(View.Buttons(), step.Buttons);
        EXPECT_EQ(View.Lists(), step.Lists);
        EXPECT_EQ(Engine().GetLastSentCommand(), step.LastSent);
    }
}

INSTANTIATE_TEST_SUITE_P(Workflow, SequenceTest, ::testing::ValuesIn(Scenarios()),
                         RowName<Scenario>);

// The log box of one complete successful run, as the user reads it.
TEST_F(WorkflowFixture, SuccessfulRunShowsTheDocumentedSentences) {
    CreateWithDevice(false);
    LoadMcu("valid.hex");
    Workflow->OnUpdateClicked();
    ASSERT_TRUE(Engine().IsWorkerRunning());
    for (const std::uint32_t code : {READ_BOOT_INFO, ERASE_FLASH, PROGRAM_FLASH, READ_CRC}) {
        Workflow->OnReceiveResponse(MakeNotification(WM_RX_RESPONSE, code, 3, 0x0C));
    }
    EXPECT_EQ(
        View.Sentences,
        Lines({"MCU file loaded successfully", "Sending bootloader info request",
               "Attempt to open connection", "Device connected", "Bootloader firmware version 3.12",
               "MCU erased", "Programming MCU in progress...", "Programming MCU completed",
               "MCU verification successfull"}));
    EXPECT_EQ(View.Buttons(), "101");
    EXPECT_EQ(View.Lists(), "00");
    EXPECT_EQ(View.TimerStarts, 1);
    EXPECT_FALSE(Workflow->IsMcuSequenceActive());
    EXPECT_TRUE(Workflow->IsDeviceConnected());
}

}  // namespace
