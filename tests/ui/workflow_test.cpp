// The workflow's rules one handler at a time: initial controls, the file loads with the
// Update-enable rule, every row of the three notification tables, the press of "Update", the exit,
// the progress bar and the hand-over from the queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/workflow_probe.h"
#include "tests/ui/workflow_test_support.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// --- InitControls ---------------------------------------------------------------------------

TEST_F(WorkflowFixture, InitControlsSetsTheStartingStateOfEveryControl) {
    // Both passes run on the same fixture, so what the first leaves behind must not reach the
    // second. SCOPED_TRACE names the pass in a failure message, because the expectations below are
    // the same lines for both.
    for (const bool fpgaEnabled : {false, true}) {
        SCOPED_TRACE(fpgaEnabled ? "FpgaEnabled set" : "FpgaEnabled clear");
        // A fresh view drops the sentences, control states and timer count recorded in the
        // previous pass; without it the checks for no sentences and zero timer starts would look
        // at both passes together.
        View = CRecordingView();
        Create(fpgaEnabled);
        EXPECT_EQ(CUpdateWorkflow::PortListEntries(),
                  Lines({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"}));
        EXPECT_EQ(CUpdateWorkflow::BaudListEntries(),
                  Lines({"9600", "19200", "38400", "57600", "115200", "230400", "460800"}));
        // The default is an index into the baud list, not a rate. 460800 stands at index 6, the
        // last of the seven entries, so adding or reordering entries means moving the index too.
        EXPECT_EQ(CUpdateWorkflow::BaudRateAt(CUpdateWorkflow::kDefaultBaudIndex), 460800u);
        // One digit per button, 1 for enabled: Load MCU, the FPGA load, Update. FpgaEnabled
        // changes the middle digit alone; Update starts disabled in both passes because no file is
        // loaded yet.
        EXPECT_EQ(View.Buttons(), fpgaEnabled ? "110" : "100");
        EXPECT_EQ(View.Lists(), "10");
        EXPECT_FALSE(Workflow->IsMcuSequenceActive());
        EXPECT_FALSE(Workflow->IsDeviceConnected());
        EXPECT_TRUE(View.Sentences.empty());
        EXPECT_EQ(View.TimerStarts, 0);
    }
}

// --- File loads and the Update-enable rule --------------------------------------------------

enum class ELoad {
    // Steps of a row, run in order on one workflow. Most are loads with a chosen outcome; the last
    // two are not loads but put the controls or the connection into a state that a later load has
    // to cope with.
    Mcu,
    McuCancelled,
    McuDamaged,
    Fpga,
    FpgaAlgoCancelled,
    FpgaAlgoEmpty,
    FpgaDataEmpty,
    FpgaDataCancelled,
    DisableUpdate,
    DeviceAsksForData
};

// One scenario: the steps are run in order, then the fields below them are compared once, after
// the last step. Sentences is the exception in that it holds everything shown since the workflow
// was created, from all steps together.
struct LoadRow {
    const char* Name;
    bool FpgaEnabled;
    std::vector<ELoad> Steps;
    Lines Sentences;
    const char* Buttons;  // after the last step
    // What the engine holds at the end, which can differ from what Update shows: a cancelled load
    // after a good one leaves this false while the button stays enabled.
    bool McuLoaded;
    bool VmeLoaded;
    // The record is taken before the load changes Update, so it shows the buttons as the load
    // found them. A first successful MCU load therefore gives 0x02 (Load MCU alone) although the
    // buttons end as "101"; a second load finds Update enabled and records 0x42, that is 0x02 +
    // 0x40.
    std::uint32_t SavedState;  // recorded by the last load
};

// clang-format off
const std::vector<LoadRow>& LoadRows() {
    // The sizes in the two sentences are those of the fixture's algo.vme and data.vme. The rows
    // that load these files expect the same text, so a change to either file has to be matched
    // here.
    const std::string algo600 = "FPGA algo file loaded successfully, size 600 bytes";
    const std::string data1500 = "FPGA data file loaded successfully, size 1500 bytes";
    const std::string mcuOk = "MCU file loaded successfully";
    // A function-local static is built on the first call and lives until the program ends, so the
    // reference returned stays valid. In rows with DisableUpdate the button is switched off by
    // hand first: if it ends enabled, the load after that step did it, and if it ends disabled,
    // that load left it alone.
    static const std::vector<LoadRow> rows = {
        // name, FpgaEnabled, steps,
        //     sentences, buttons, McuFileLoaded, VmeFilesLoaded, SavedButtonState
        {"mcu load enables Update when the FPGA half is off", false, {ELoad::Mcu},
             {mcuOk}, "101", true, false, 0x02},
        {"cancelled mcu load leaves Update disabled", false, {ELoad::McuCancelled},
             {"MCU file loading failed"}, "100", false, false, 0x02},
        {"a failed load after a success keeps Update enabled", false, {ELoad::Mcu, ELoad::McuCancelled},
             {mcuOk, "MCU file loading failed"}, "101", false, false, 0x42},
        {"a refused mcu file: the reason follows the sentence", false, {ELoad::McuDamaged},
             {"MCU file loading failed", "line 2: record checksum 78, the record adds up to 68"}, "100",
             false, false, 0x02},
        {"with the FPGA half on, the mcu file alone is not enough", true, {ELoad::Mcu},
             {mcuOk}, "110", true, false, 0x06},
        {"with the FPGA half on, vme files then mcu file enable Update", true, {ELoad::Fpga, ELoad::Mcu},
             {algo600, data1500, mcuOk}, "111", true, true, 0x06},
        {"with the FPGA half on, mcu file then vme files enable Update", true, {ELoad::Mcu, ELoad::Fpga},
             {mcuOk, algo600, data1500}, "111", true, true, 0x06},
        {"vme files alone never enable Update", true, {ELoad::Fpga},
             {algo600, data1500}, "110", false, true, 0x06},
        {"the FPGA load does not consult FpgaEnabled", false, {ELoad::Mcu, ELoad::DisableUpdate, ELoad::Fpga},
             {mcuOk, algo600, data1500}, "101", true, true, 0x02},
        {"a cancelled algo file: the data file still loads, the vme files do not count", true,
         {ELoad::Mcu, ELoad::FpgaAlgoCancelled},
             {mcuOk, "Error in reading FPGA algo file", data1500}, "110", true, false, 0x06},
        {"an empty algo file: the reason follows the sentence", true, {ELoad::Mcu, ELoad::FpgaAlgoEmpty},
             {mcuOk, "Error in reading FPGA algo file", "the file is empty", data1500}, "110", true, false,
             0x06},
        {"an empty data file", true, {ELoad::Mcu, ELoad::FpgaDataEmpty},
             {mcuOk, algo600, "Error in reading FPGA data file, file empty"}, "110", true, false, 0x06},
        {"a cancelled data file", true, {ELoad::Mcu, ELoad::FpgaDataCancelled},
             {mcuOk, algo600, "Error in reading FPGA data file"}, "110", true, false, 0x06},
        {"once the device is connected a load never enables Update", false,
         {ELoad::DeviceAsksForData, ELoad::DisableUpdate, ELoad::Mcu},
             {"Device connected", mcuOk}, "100", true, false, 0x02},
    };
    return rows;
}
// clang-format on

class LoadTest : public WorkflowFixture, public ::testing::WithParamInterface<LoadRow> {};

// Plays the row's steps and then compares once. The order of steps is part of what is tested: with
// the FPGA half on, either file kind may come first and Update is enabled by the load that
// completes the set.
TEST_P(LoadTest, SentencesFlagsAndUpdateButton) {
    const LoadRow& row = GetParam();
    Create(row.FpgaEnabled);
    for (const ELoad step : row.Steps) {
        switch (step) {
            case ELoad::Mcu:
                LoadMcu("valid.hex");
                break;
            case ELoad::McuCancelled:
                // No path stands for a file dialog closed without a choice. The handler is still
                // called, since it has to report the failed load and bring the buttons back.
                Workflow->OnLoadMcuClicked(std::nullopt);
                break;
            case ELoad::McuDamaged:
                // The file has a line whose checksum does not fit its bytes, so the load is
                // refused with two sentences: the general failure first, then the line and the two
                // checksum values.
                LoadMcu("damaged.hex");
                break;
            case ELoad::Fpga:
                LoadFpga("algo.vme", "data.vme");
                break;
            case ELoad::FpgaAlgoEmpty:
                LoadFpga("empty.vme", "data.vme");
                break;
            case ELoad::FpgaAlgoCancelled:
                // The data file is still passed. The row expects its success sentence after the
                // algo error, so the handler must go on to the second file when the first one is
                // not there.
                LoadFpga(std::nullopt, "data.vme");
                break;
            case ELoad::FpgaDataEmpty:
                LoadFpga("algo.vme", "empty.vme");
                break;
            case ELoad::FpgaDataCancelled:
                LoadFpga("algo.vme", std::nullopt);
                break;
            case ELoad::DisableUpdate:
                // Goes through the probe, past the workflow's own rule, so the files held by the
                // engine stay as they are while the button alone changes.
                CWorkflowProbe(*Workflow).SetControl(EWorkflowControl::UpdateButton, false);
                break;
            case ELoad::DeviceAsksForData:
                // A first data request connects the device without starting the MCU sequence, so
                // the following load meets a connected workflow with no erase under way. In that
                // state a good MCU file no longer enables Update, even with the FPGA half off.
                Workflow->OnReceiveResponse(
                    MakeNotification(EEngineEvent::Response, REQUEST_DATA_FPGA));
                break;
        }
    }
    EXPECT_EQ(View.Sentences, row.Sentences);
    EXPECT_EQ(View.Buttons(), row.Buttons);
    EXPECT_EQ(Engine().IsMcuFileLoaded(), row.McuLoaded);
    EXPECT_EQ(Engine().AreVmeFilesLoaded(), row.VmeLoaded);
    // Checked apart from the visible buttons because the two differ after a load that enables
    // Update: the view then shows the new state and the record still holds the old one.
    EXPECT_EQ(CWorkflowProbe(*Workflow).SavedButtonBits(), row.SavedState);
}

// gtest needs the generated parameter names to be unique within the suite, so a new row needs a
// Name of its own.
INSTANTIATE_TEST_SUITE_P(Workflow, LoadTest, ::testing::ValuesIn(LoadRows()), RowName<LoadRow>);

// What each load returns: the fault a front end reports, and with it the count or the line.
TEST_F(WorkflowFixture, LoadsReturnWhatTheyFound) {
    Create(true);
    // Line is the place of the fault within the file and 0 when there is none to point at. For
    // unreadable.hex both values are 1: reading stops at its first line.
    struct McuRow {
        std::optional<std::string> File;
        ELoadFault Fault;
        std::int32_t Count;
        std::int32_t Line;
    };
    // All rows use the one workflow, so each load also follows the result of the one before it.
    // The refused file comes after a good one, and its result must show nothing of the earlier
    // count of 4.
    for (const McuRow& row : {McuRow{"valid.hex", ELoadFault::None, 4, 0},
                              McuRow{"unreadable.hex", ELoadFault::NotARecord, 1, 1},
                              McuRow{"missing.hex", ELoadFault::CannotOpen, 0, 0},
                              McuRow{std::nullopt, ELoadFault::NothingChosen, 0, 0}}) {
        SCOPED_TRACE(row.File.value_or("nothing chosen"));
        // An absent name has to stay absent. Turning it into a path would test a file that cannot
        // be opened, which is a different fault from nothing being chosen.
        const CLoadResult result = Workflow->OnLoadMcuClicked(
            row.File ? std::optional<std::string>(Files.Path(*row.File)) : std::nullopt);
        EXPECT_EQ(result.Fault, row.Fault);
        EXPECT_EQ(result.Count, row.Count);
        EXPECT_EQ(result.Line, row.Line);
    }

    // The two files have a fault each, so a front end can report them separately. Only the data
    // file's count is compared; it is 0 whenever that file was not read.
    struct FpgaRow {
        std::optional<std::string> Algo;
        std::optional<std::string> Data;
        ELoadFault AlgoFault;
        ELoadFault DataFault;
        std::int32_t DataCount;
    };
    // The third row shows that the files are read independently: no algo file is chosen, yet 1500
    // bytes of data are counted. The fourth lets both fail for different reasons, so a fault
    // copied from one file to the other would be noticed.
    for (const FpgaRow& row :
         {FpgaRow{"algo.vme", "data.vme", ELoadFault::None, ELoadFault::None, 1500},
          FpgaRow{"algo.vme", "empty.vme", ELoadFault::None, ELoadFault::EmptyFile, 0},
          FpgaRow{std::nullopt, "data.vme", ELoadFault::NothingChosen, ELoadFault::None, 1500},
          FpgaRow{"empty.vme", "missing.vme", ELoadFault::EmptyFile, ELoadFault::CannotOpen, 0}}) {
        SCOPED_TRACE(row.Algo.value_or("-") + " " + row.Data.value_or("-"));
        // Keeps "nothing chosen" as an empty optional and maps a name to its place in the test
        // directory.
        auto path = [&](const std::optional<std::string>& file) {
            return file ? std::optional<std::string>(Files.Path(*file)) : std::nullopt;
        };
        const CFpgaLoadResult result = Workflow->OnLoadFpgaClicked(path(row.Algo), path(row.Data));
        EXPECT_EQ(result.Algo.Fault, row.AlgoFault);
        EXPECT_EQ(result.Data.Fault, row.DataFault);
        EXPECT_EQ(result.Data.Count, row.DataCount);
        // Compares the result with the engine rather than with a value in the row: what the front
        // end is told and what the engine holds have to agree after each pair, including a failed
        // pair that follows a good one.
        EXPECT_EQ(result.IsLoaded(), Engine().AreVmeFilesLoaded());
    }
}

// --- The three notification tables ----------------------------------------------------------

// Where the workflow stands when the notification arrives.
enum class EStart {
    Fresh,      // nothing has answered yet
    Sequence,   // READ_BOOT_INFO answered: connected, MCU sequence running, ERASE_FLASH sent
    // The buttons and lists do not depend on this alone: Arrange sets the button record and the
    // shown buttons after reaching the start state, so every row begins from the same "101" saved
    // and "010" shown.
    Connected,  // connected, sequence over (READ_CRC matched, RUN_APPLICATION sent)
};
// What is held when the notification arrives. McuUnreadable means the last HEX file chosen was
// refused; past the handshake, None and McuUnreadable are reached by losing a good file, as
// Arrange does.
enum class EFiles { None, Mcu, McuUnreadable, McuAndVme };
using Handler = void (CUpdateWorkflow::*)(const CEngineNotification&);

// One call of one handler: the notification to pass in, the state to pass it in, and everything
// that may change as a result. A row lists the unchanged values too, so a handler that does more
// than it should fails as well.
struct NotificationRow {
    const char* Name;
    Handler Handle;
    std::uint32_t Code;
    // The two data bytes of the notification. Handlers read them as signed: version bytes 0xFF and
    // 0x80 are shown as -1 and -128, and an FPGA error byte of 0xFE becomes -2, traced as
    // 0xfffffffe once widened to 32 bits.
    std::uint8_t First;
    std::uint8_t Second;
    EStart Start;
    EFiles Loaded;
    bool FpgaEnabled;
    // The exact lines the handler traces, newline included. An empty list is an expectation too: a
    // data request while already connected must leave no line and no sentence.
    Lines Trace;
    Lines Sentences;
    const char* Buttons;  // before: saved "101", shown "010"
    // "10" before a connection and "00" after it. The lists are not part of the saved button
    // record, so a restore to "101" leaves them at "00".
    const char* Lists;
    bool Connected;
    bool SequenceActive;
    // The engine's last built command after the call. It tells something new only when it differs
    // from the start state, which leaves 0 for Fresh, ERASE_FLASH for Sequence and RUN_APPLICATION
    // for Connected. Seeing RUN_APPLICATION in a Connected row therefore means that no further
    // command was built.
    std::uint8_t LastSent;
};

// Besides being called, these pointers are compared in the test body to choose the event kind, so
// a row names its handler once and the notification follows from it.
constexpr Handler kResponse = &CUpdateWorkflow::OnReceiveResponse;
constexpr Handler kError = &CUpdateWorkflow::OnReceiveError;
constexpr Handler kFailure = &CUpdateWorkflow::OnTransmitFailure;
constexpr Handler kStreamEnd = &CUpdateWorkflow::OnStreamEnd;
// kNoResponse belongs to commands that went out and were not answered, kNotSent to commands that
// could not be built, for example PROGRAM_FLASH with no usable HEX file. Both come with the
// buttons restored when the device is connected.
constexpr const char* kNoResponse = "No response from the device. Operation failed";
constexpr const char* kNotSent = "Unable to send the next command. Operation failed";

// The buttons before each row: "Update" saved them as "101" (Load MCU and Update enabled); they
// show "010", so restored ("101"), all disabled ("000") and unchanged ("010") differ.
// clang-format off
const std::vector<NotificationRow>& NotificationRows() {
    using E = EStart;
    using F = EFiles;
    // The stream-end rows use this prefix as well: OnStreamEnd traces its events under the name of
    // OnReceiveResponse, so the text does not tell which of the two handlers ran.
    const std::string response = "[OnReceiveResponse] <--- ";
    // How to read the buttons: "010" means the handler left them alone, as while the sequence goes
    // on; "101" means an operation ended, well or badly, and the record was restored; "000" means
    // an event came with no device connected. The first data request is the exception: it sets the
    // buttons from the files held, giving "011" with the MCU file, "001" with all files and "010"
    // with none. The numbers after "cmd" are command codes in decimal, so "cmd 3 KO" is a refused
    // PROGRAM_FLASH.
    static const std::vector<NotificationRow> rows = {
        // name, handler, code, data bytes, start, files loaded, FpgaEnabled,
        //     trace lines, sentences,
        //     buttons, lists, DeviceConnected, McuSequenceActive, last command built

        // OnReceiveResponse
        {"boot info first time", kResponse, READ_BOOT_INFO, 0x01, 0x05, E::Fresh, F::Mcu, false,
             {response + "READ_BOOT_INFO\n"}, {"Device connected", "Bootloader firmware version 1.5"},
             "010", "00", true, true, ERASE_FLASH},
        {"boot info after a refused HEX file: nothing is erased", kResponse, READ_BOOT_INFO, 0x01, 0x05, E::Fresh, F::McuUnreadable, false,
             {response + "READ_BOOT_INFO\n", "[OnReceiveResponse] SendCommand cmd 2 KO\n"},
             {"Device connected", "Bootloader firmware version 1.5", kNotSent},
             "101", "00", true, false, 0},
        {"boot info again, signed version bytes", kResponse, READ_BOOT_INFO, 0xFF, 0x80, E::Connected, F::Mcu, false,
             {response + "READ_BOOT_INFO\n"}, {"Bootloader firmware version -1.-128"},
             "010", "00", true, true, ERASE_FLASH},
        {"erase in the sequence", kResponse, ERASE_FLASH, 0, 0, E::Sequence, F::Mcu, false,
             {response + "ERASE_FLASH\n"}, {"MCU erased", "Programming MCU in progress..."},
             "010", "00", true, true, PROGRAM_FLASH},
        {"erase after the sequence ended", kResponse, ERASE_FLASH, 0, 0, E::Connected, F::Mcu, false,
             {response + "ERASE_FLASH\n"}, {"MCU erased"},
             "010", "00", true, false, RUN_APPLICATION},
        {"erase, HEX file refused since the erase went out", kResponse, ERASE_FLASH, 0, 0, E::Sequence, F::McuUnreadable, false,
             {response + "ERASE_FLASH\n", "[OnReceiveResponse] SendCommand cmd 3 KO\n"}, {"MCU erased", kNotSent},
             "101", "00", true, false, ERASE_FLASH},
        {"erase, HEX file closed since the erase went out", kResponse, ERASE_FLASH, 0, 0, E::Sequence, F::None, false,
             {response + "ERASE_FLASH\n", "[OnReceiveResponse] SendCommand cmd 3 KO\n"}, {"MCU erased", kNotSent},
             "101", "00", true, false, ERASE_FLASH},
        {"programmed in the sequence", kResponse, PROGRAM_FLASH, 0, 0, E::Sequence, F::Mcu, false,
             {response + "PROGRAM_FLASH\n"}, {"Programming MCU completed"},
             "010", "00", true, true, READ_CRC},
        {"programmed after the sequence ended", kResponse, PROGRAM_FLASH, 0, 0, E::Connected, F::Mcu, false,
             {response + "PROGRAM_FLASH\n"}, {"Programming MCU completed"},
             "010", "00", true, false, RUN_APPLICATION},
        {"crc matches", kResponse, READ_CRC, 1, 0, E::Sequence, F::Mcu, false,
             {response + "READ_CRC\n"}, {"MCU verification successfull"},
             "101", "00", true, false, RUN_APPLICATION},
        {"crc matches, FPGA half on", kResponse, READ_CRC, 1, 0, E::Sequence, F::Mcu, true,
             {response + "READ_CRC\n"}, {"MCU verification successfull", "Streaming FPGA data file..."},
             "101", "00", true, false, RUN_APPLICATION},
        {"fpga complete", kResponse, COMPLETE_DATA_FPGA, 0, 0, E::Connected, F::Mcu, false,
             {response + "COMPLETE_DATA_FPGA\n"}, {"FPGA programming completed"},
             "101", "00", true, false, RUN_APPLICATION},
        {"data request while connected", kResponse, REQUEST_DATA_FPGA, 0, 0, E::Connected, F::McuAndVme, false,
             {}, {},
             "010", "00", true, false, RUN_APPLICATION},
        {"first data request, all files loaded", kResponse, REQUEST_DATA_FPGA, 0, 0, E::Fresh, F::McuAndVme, false,
             {response + "REQUEST_DATA_FPGA\n"}, {"Device connected"},
             "001", "00", true, false, 0},
        {"first data request, mcu file only", kResponse, REQUEST_DATA_FPGA, 0, 0, E::Fresh, F::Mcu, false,
             {response + "REQUEST_DATA_FPGA\n"}, {"Device connected"},
             "011", "00", true, false, 0},
        {"first data request, nothing loaded", kResponse, REQUEST_DATA_FPGA, 0, 0, E::Fresh, F::None, false,
             {response + "REQUEST_DATA_FPGA\n"}, {"Device connected"},
             "010", "00", true, false, 0},
        {"algo stream complete", kStreamEnd, STREAM_ALGO_COMPLETE, 0, 0, E::Connected, F::McuAndVme, false,
             {response + "STREAM_ALGO_COMPLETE\n"}, {"Programming FPGA..."},
             "010", "00", true, false, RUN_APPLICATION},
        {"data stream complete", kStreamEnd, STREAM_DATA_COMPLETE, 0, 0, E::Connected, F::McuAndVme, false,
             {response + "STREAM_DATA_COMPLETE\n"}, {"Streaming FPGA algo file..."},
             "010", "00", true, false, RUN_APPLICATION},
        {"an event before any connection disables the buttons", kStreamEnd, STREAM_ALGO_COMPLETE, 0, 0, E::Fresh, F::Mcu, false,
             {response + "STREAM_ALGO_COMPLETE\n"}, {"Programming FPGA..."},
             "000", "10", false, false, 0},
        {"unexpected command, not connected", kResponse, RUN_APPLICATION, 0, 0, E::Fresh, F::Mcu, false,
             {"[OnReceiveResponse] Received unexpected command 5\n"}, {"Received unexpected command 5"},
             "000", "10", false, false, 0},
        {"unexpected command, connected", kResponse, RUN_APPLICATION, 0, 0, E::Connected, F::Mcu, false,
             {"[OnReceiveResponse] Received unexpected command 5\n"}, {"Received unexpected command 5"},
             "010", "00", true, false, RUN_APPLICATION},
        {"unexpected command shown signed", kResponse, 0xFFFFFFFF, 0, 0, E::Connected, F::Mcu, false,
             {"[OnReceiveResponse] Received unexpected command -1\n"}, {"Received unexpected command -1"},
             "010", "00", true, false, RUN_APPLICATION},

        // OnReceiveError
        {"crc mismatch", kError, READ_CRC, 0, 0, E::Sequence, F::Mcu, false,
             {"[OnReceiveError] READ_CRC KO\n"}, {"MCU verification failed"},
             "101", "00", true, false, ERASE_FLASH},
        {"fpga error code, negative", kError, ERROR_DATA_FPGA, 0xFE, 0, E::Connected, F::McuAndVme, false,
             {"[OnReceiveError] ERROR_DATA_FPGA data=0xfffffffe\n"}, {"Receive error FPGA, code=-2"},
             "101", "00", true, false, RUN_APPLICATION},
        {"fpga error code, positive", kError, ERROR_DATA_FPGA, 0x05, 0, E::Connected, F::McuAndVme, false,
             {"[OnReceiveError] ERROR_DATA_FPGA data=0x5\n"}, {"Receive error FPGA, code=5"},
             "101", "00", true, false, RUN_APPLICATION},
        {"data request that could not be answered", kError, REQUEST_DATA_FPGA, 0x80, 0, E::Connected, F::Mcu, false,
             {"[OnReceiveError] cmd=68 data=0xffffff80\n"}, {},
             "010", "00", true, false, RUN_APPLICATION},
        {"other error before any connection", kError, ERASE_FLASH, 0x7F, 0, E::Fresh, F::Mcu, false,
             {"[OnReceiveError] cmd=2 data=0x7f\n"}, {},
             "010", "10", false, false, 0},

        // OnTransmitFailure
        {"no answer to boot info", kFailure, READ_BOOT_INFO, 0, 0, E::Fresh, F::Mcu, false,
             {"[OnTransmitFailure] cmd 1\n"}, {kNoResponse},
             "000", "10", false, false, 0},
        {"no answer to erase", kFailure, ERASE_FLASH, 0, 0, E::Sequence, F::Mcu, false,
             {"[OnTransmitFailure] cmd 2\n"}, {kNoResponse},
             "101", "00", true, false, ERASE_FLASH},
        {"no answer to a program block", kFailure, PROGRAM_FLASH, 0, 0, E::Sequence, F::Mcu, false,
             {"[OnTransmitFailure] cmd 3\n"}, {kNoResponse},
             "101", "00", true, false, ERASE_FLASH},
        {"no answer to read crc", kFailure, READ_CRC, 0, 0, E::Sequence, F::Mcu, false,
             {"[OnTransmitFailure] cmd 4\n"}, {kNoResponse},
             "101", "00", true, false, ERASE_FLASH},
        {"no answer to a data chunk", kFailure, REQUEST_DATA_FPGA, 0, 0, E::Connected, F::McuAndVme, false,
             {"[OnTransmitFailure] cmd 68\n"}, {kNoResponse},
             "101", "00", true, false, RUN_APPLICATION},
        {"no answer to program data fpga", kFailure, PROGRAM_DATA_FPGA, 0, 0, E::Connected, F::McuAndVme, false,
             {"[OnTransmitFailure] cmd 80\n"}, {kNoResponse},
             "101", "00", true, false, RUN_APPLICATION},
        {"other failure ends the sequence silently", kFailure, RUN_APPLICATION, 0, 0, E::Sequence, F::Mcu, false,
             {"[OnTransmitFailure] cmd 5\n"}, {},
             "010", "00", true, false, ERASE_FLASH},
        {"other failure before any connection", kFailure, RUN_APPLICATION, 0, 0, E::Fresh, F::Mcu, false,
             {"[OnTransmitFailure] cmd 5\n"}, {},
             "000", "10", false, false, 0},
    };
    return rows;
}
// clang-format on

class NotificationTest : public WorkflowFixture,
                         public ::testing::WithParamInterface<NotificationRow> {
  protected:
    // Brings the workflow to the row's start state through its own handlers instead of setting
    // flags, so the combination of flags, files and last command is one the workflow can really
    // reach. Files come first, then the handshake, then the loss of the file, then the end of the
    // sequence.
    void Arrange(const NotificationRow& row) {
        Create(row.FpgaEnabled);
        // No erase goes out without a HEX file to program: a row past the handshake without one
        // loses it once the erase went out.
        const bool mcuFile = row.Loaded == EFiles::Mcu || row.Loaded == EFiles::McuAndVme;
        // Example: McuUnreadable with Sequence loads valid.hex, lets the boot info answer build
        // ERASE_FLASH, and loads unreadable.hex afterwards. McuUnreadable with Fresh loads the
        // refused file straight away, as no erase has to go out first.
        const bool mcuFileGoes = !mcuFile && row.Start != EStart::Fresh;
        if (mcuFile || mcuFileGoes) {
            LoadMcu("valid.hex");
        } else if (row.Loaded == EFiles::McuUnreadable) {
            LoadMcu("unreadable.hex");
        }
        if (row.Loaded == EFiles::McuAndVme) {
            LoadFpga("algo.vme", "data.vme");
            ASSERT_TRUE(Engine().AreVmeFilesLoaded());
        }
        if (row.Start != EStart::Fresh) {
            // Calling the handler directly stands in for a device's answer; "Update" is not
            // pressed. This one call connects, starts the sequence and builds ERASE_FLASH, which
            // is what EStart::Sequence promises.
            Workflow->OnReceiveResponse(
                MakeNotification(EEngineEvent::Response, READ_BOOT_INFO, 1, 0));
            ASSERT_TRUE(Workflow->IsMcuSequenceActive()) << "ERASE_FLASH was not built";
        }
        if (mcuFileGoes && row.Loaded == EFiles::McuUnreadable) {
            LoadMcu("unreadable.hex");
        } else if (mcuFileGoes) {
            LoadMcu("noflash.hex");  // refused: the HEX file held is let go
        }
        if (row.Start == EStart::Connected) {
            // First byte 1 reports a matching CRC. The handler takes it without a preceding
            // PROGRAM_FLASH, so the sequence can be ended in one step, leaving the device
            // connected and RUN_APPLICATION as the last command.
            Workflow->OnReceiveResponse(MakeNotification(EEngineEvent::Response, READ_CRC, 1, 0));
            ASSERT_EQ(Engine().GetLastSentCommand(), RUN_APPLICATION);
        }
        // Has to come after the loads and the answers above, since a load records the buttons
        // itself and would overwrite this record. The record and the shown state are opposites in
        // every digit, so a restore changes all three buttons.
        CWorkflowProbe(*Workflow).SetButtons("101");
        Workflow->SaveRestoreButtons(CUpdateWorkflow::kSaveButtons);
        CWorkflowProbe(*Workflow).SetButtons("010");
        // Setting up has produced sentences and trace lines of its own; both are emptied so that
        // the row's expectations cover the one handler call.
        View.TakeSentences();
        Trace.Clear();
    }
};

TEST_P(NotificationTest, TraceSentencesControlsAndNextCommand) {
    const NotificationRow& row = GetParam();
    Arrange(row);
    // A failed ASSERT in Arrange returns from Arrange only. Without this check the handler would
    // run from the wrong start state and add misleading failures to the real one.
    if (HasFatalFailure()) {
        return;
    }
    // Derives the event kind from the handler, so the notification carries the kind that belongs
    // to it. A handler added to the table needs a branch here, otherwise it is sent as a
    // TransmitFailure.
    const EEngineEvent event = row.Handle == kResponse    ? EEngineEvent::Response
                               : row.Handle == kError     ? EEngineEvent::ErrorAnswer
                               : row.Handle == kStreamEnd ? EEngineEvent::StreamEnd
                                                          : EEngineEvent::TransmitFailure;
    (Workflow.get()->*row.Handle)(MakeNotification(event, row.Code, row.First, row.Second));

    EXPECT_EQ(WorkflowTraceLines(Trace.Text()), row.Trace);
    EXPECT_EQ(View.TakeSentences(), row.Sentences);
    EXPECT_EQ(View.Buttons(), row.Buttons);
    EXPECT_EQ(View.Lists(), row.Lists);
    EXPECT_EQ(Workflow->IsDeviceConnected(), row.Connected);
    EXPECT_EQ(Workflow->IsMcuSequenceActive(), row.SequenceActive);
    EXPECT_EQ(Engine().GetLastSentCommand(), row.LastSent);
    // A matching CRC sends RUN_APPLICATION, which also moves the engine to the FPGA protocol. The
    // last command cannot show that move, so the mode is checked separately.
    if (row.Code == READ_CRC && row.Handle == kResponse) {
        EXPECT_EQ(Engine().GetProtocolMode(), PROTOCOL_MODE_FPGA);  // RUN_APPLICATION went out
    }
}

INSTANTIATE_TEST_SUITE_P(Workflow, NotificationTest, ::testing::ValuesIn(NotificationRows()),
                         RowName<NotificationRow>);

// --- SaveRestoreButtons ---------------------------------------------------------------------

TEST_F(WorkflowFixture, SaveRestoreButtonsRecordsAndBringsBackEachButton) {
    Create(false);
    // Bits is the record as the workflow stores it, one bit per button: 0x02 for the first digit,
    // 0x04 for the second, 0x40 for the third. "101" is thus 0x02 + 0x40 = 0x42, and "111" adds
    // 0x04 to give 0x46.
    struct Case {
        const char* Saved;
        std::uint32_t Bits;
    };
    const Case cases[] = {{"000", 0x00}, {"100", 0x02}, {"010", 0x04},
                          {"001", 0x40}, {"101", 0x42}, {"111", 0x46}};
    for (const Case& c : cases) {
        CWorkflowProbe probe(*Workflow);
        probe.SetButtons(c.Saved);
        Workflow->SaveRestoreButtons(CUpdateWorkflow::kSaveButtons);
        EXPECT_EQ(probe.SavedButtonBits(), c.Bits) << c.Saved;
        // Between saving and restoring, the buttons are moved away from the saved state, or a
        // restore that did nothing would pass. "000" starts from "111" to show that restoring also
        // disables; the other cases start from "000" to show that it enables the right ones.
        probe.SetButtons(c.Bits == 0 ? "111" : "000");
        Workflow->SaveRestoreButtons(CUpdateWorkflow::kRestoreButtons);
        EXPECT_EQ(View.Buttons(), c.Saved);
        EXPECT_EQ(View.Lists(), "10") << "lists are not part of the record";
    }
}

// --- "Update" -------------------------------------------------------------------------------

enum class EPort { Device, Missing };

// One press of "Update" with a given choice. Opened decides several expectations at once: the
// port, the worker, the timer, the last command and the button record all follow from whether the
// press got through.
struct UpdateRow {
    const char* Name;
    EPort Port;
    std::optional<std::string> Entry;  // the chosen entry's path; nothing: the fixture's port
    // False leaves the choice without a path, which is refused with a sentence. A path that is
    // present but cannot be opened is a different case, reported through the message box with no
    // sentence.
    bool PortChosen;
    // Index into the baud list, valid from 0 to 6. The rows use 6 (460800), -1 for no selection
    // and 7 for one past the end; both invalid values have to end in the same refusal.
    int BaudIndex;
    Lines Sentences;
    std::string Message;  // the port's message box
    bool Opened;
    const char* Buttons;
};

class UpdateTest : public WorkflowFixture, public ::testing::WithParamInterface<UpdateRow> {};

TEST_P(UpdateTest, OpensThePortAndStartsTheSequenceOrRefuses) {
    const UpdateRow& row = GetParam();
    if (row.Port == EPort::Device) {
        CreateWithDevice(false);
    } else {
        Create(false);
    }
    // Update is enabled only with a file loaded, so each row starts from buttons "101" and a
    // record of 0x02 left by this load. Its sentence is then taken out of the view.
    LoadMcu("valid.hex");
    View.TakeSentences();
    CPortChoice choice;
    if (row.PortChosen) {
        choice.Path = row.Entry.value_or(Port);
    }
    // The choice carries the rate, not the index, so an index outside the table has to survive
    // this conversion and be turned down by the handler.
    choice.BaudRate = CUpdateWorkflow::BaudRateAt(row.BaudIndex);

    Workflow->OnUpdateClicked(choice);

    EXPECT_EQ(View.TakeSentences(), row.Sentences);
    // A port that fails to open is reported in the outcome, apart from the sentences; the failing
    // rows therefore expect an empty sentence list together with this text.
    EXPECT_EQ(Workflow->GetOutcome().PortError.Message, row.Message);
    EXPECT_EQ(Engine().IsPortOpen(), row.Opened);
    EXPECT_EQ(Engine().IsWorkerRunning(), row.Opened);
    // The timer, like the worker, may start only once the port is open. A refused press must leave
    // nothing running behind it.
    EXPECT_EQ(View.TimerStarts, row.Opened ? 1 : 0);
    EXPECT_EQ(Engine().GetLastSentCommand(), row.Opened ? READ_BOOT_INFO : 0);
    EXPECT_EQ(View.Buttons(), row.Buttons);
    // A press that gets through records the buttons as it finds them, "101" = 0x42, and then
    // disables them all, so a later answer or failure can restore them. A refused press records
    // nothing: the 0x02 from the file load is still there and the buttons stay "101".
    EXPECT_EQ(CWorkflowProbe(*Workflow).SavedButtonBits(), row.Opened ? 0x42u : 0x02u);
    // Opening the port does not touch the lists; they change when the device first answers, as the
    // notification rows show.
    EXPECT_EQ(View.Lists(), "10");
}

// The refusals leave the buttons at "101" so that the user can correct the choice and press again.
// Apart from "port missing", they run with the device present, so the refusal comes from the
// choice and not from the port.
INSTANTIATE_TEST_SUITE_P(Workflow, UpdateTest,
                         ::testing::Values(UpdateRow{"port opened",
                                                     EPort::Device,
                                                     std::nullopt,
                                                     true,
                                                     6,
                                                     {"Sending bootloader info request",
                                                      "Attempt to open connection"},
                                                     "",
                                                     true,
                                                     "000"},
                                           UpdateRow{"port missing",
                                                     EPort::Missing,
                                                     std::nullopt,
                                                     true,
                                                     6,
                                                     {},
                                                     "Unable to open COM port",
                                                     false,
                                                     "101"},
                                           UpdateRow{"entry naming no device",
                                                     EPort::Device,
                                                     std::string(),
                                                     true,
                                                     6,
                                                     {},
                                                     "Unable to open COM port",
                                                     false,
                                                     "101"},
                                           UpdateRow{"no port selected",
                                                     EPort::Device,
                                                     std::nullopt,
                                                     false,
                                                     6,
                                                     {"No serial port selected"},
                                                     "",
                                                     false,
                                                     "101"},
                                           UpdateRow{"no baud rate selected",
                                                     EPort::Device,
                                                     std::nullopt,
                                                     true,
                                                     -1,
                                                     {"No baud rate selected"},
                                                     "",
                                                     false,
                                                     "101"},
                                           UpdateRow{"baud index past the table",
                                                     EPort::Device,
                                                     std::nullopt,
                                                     true,
                                                     7,
                                                     {"No baud rate selected"},
                                                     "",
                                                     false,
                                                     "101"}),
                         RowName<UpdateRow>);

// --- Exit -----------------------------------------------------------------------------------

TEST_F(WorkflowFixture, ExitStopsTheWorkerClosesThePortAndSaysSo) {
    CreateWithDevice(false);
    LoadMcu("valid.hex");
    PressUpdate();
    // The answer is handed in directly so that the workflow is connected for certain when the exit
    // comes; otherwise the later check that the connection flag is cleared would prove nothing.
    Workflow->OnReceiveResponse(MakeNotification(EEngineEvent::Response, READ_BOOT_INFO, 1, 0));
    // The worker and the port must be up before the exit, or finding them stopped afterwards would
    // say nothing about OnExitConfirmed.
    ASSERT_TRUE(Engine().IsWorkerRunning());
    ASSERT_TRUE(Engine().IsPortOpen());
    View.TakeSentences();

    Workflow->OnExitConfirmed();

    EXPECT_FALSE(Engine().IsWorkerRunning());
    EXPECT_FALSE(Engine().IsPortOpen());
    EXPECT_FALSE(Workflow->IsDeviceConnected());
    EXPECT_EQ(View.TakeSentences(), Lines({"Device disconnected"}));
}

// Each way out of a dialog, with or without an update running, and what the user answers.
TEST_F(WorkflowFixture, AWayOutAsksWhatIsAtStakeAndEndsOnlyOnce) {
    // Answer is what the user would reply if asked. In the idle Enter row nothing is asked, so the
    // false there must not keep the dialog open.
    struct Row {
        const char* Name;
        bool Running;
        EExitRequest Request;
        bool Answer;
        const char* Asked;  // "" when nothing is asked
        EExitAction Action;
    };
    // The question depends on whether an update is running, not on the key alone: Enter ends at
    // once when idle but has to be confirmed while the worker runs.
    const Row rows[] = {
        {"Enter, idle", false, EExitRequest::OkCommand, false, "", EExitAction::EndAtOnce},
        {"cancel, idle, No", false, EExitRequest::CancelCommand, false, "Confirm exit?",
         EExitAction::Stay},
        {"cancel, idle, Yes", false, EExitRequest::CancelCommand, true, "Confirm exit?",
         EExitAction::EndConfirmed},
        {"Enter, running, No", true, EExitRequest::OkCommand, false,
         CUpdateWorkflow::kLeaveWhileRunning, EExitAction::Stay},
        {"Enter, running, Yes", true, EExitRequest::OkCommand, true,
         CUpdateWorkflow::kLeaveWhileRunning, EExitAction::EndConfirmed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // The previous row's workflow is destroyed before the next is created, so an exit already
        // confirmed, or an update left running after a "No", does not carry over.
        Workflow.reset();
        CreateWithDevice(false);
        LoadMcu("valid.hex");
        if (row.Running) {
            PressUpdate();
            ASSERT_TRUE(Engine().IsWorkerRunning());
        }
        View.TakeSentences();
        std::vector<std::string> asked;
        // Stands in for the message box: it notes each question and gives the row's answer. The
        // captures are by reference, so clearing the list further down also applies to later
        // calls.
        auto ask = [&](const std::string& question) {
            asked.push_back(question);
            return row.Answer;
        };
        EXPECT_EQ(Workflow->RequestExit(row.Request, ask), row.Action);
        // The first character tells whether a question is expected. Comparing the whole list also
        // catches a question asked twice.
        EXPECT_EQ(asked, *row.Asked != 0 ? Lines({row.Asked}) : Lines({}));
        // Leaving at once is not a confirmed exit: nothing was running, so HasExited stays false
        // and no "Device disconnected" is shown. The rest of the loop body concerns confirmed
        // exits alone.
        const bool confirmed = row.Action == EExitAction::EndConfirmed;
        EXPECT_EQ(Workflow->HasExited(), confirmed);
        EXPECT_EQ(View.TakeSentences(), confirmed ? Lines({"Device disconnected"}) : Lines({}));
        if (!confirmed) {
            continue;
        }
        EXPECT_FALSE(Engine().IsWorkerRunning());
        // The dialog is ending: a second way out asks nothing, and what the stopped worker had
        // posted changes nothing.
        asked.clear();
        EXPECT_EQ(Workflow->RequestExit(EExitRequest::CancelCommand, ask), EExitAction::Stay);
        EXPECT_TRUE(asked.empty());
        // A boot info answer would normally connect, show the version and build an erase.
        // Delivered after the exit it must be dropped, which the empty sentence list and the
        // stopped worker confirm.
        Workflow->DispatchNotification(
            MakeNotification(EEngineEvent::Response, READ_BOOT_INFO, 1, 0));
        EXPECT_EQ(View.TakeSentences(), Lines({}));
        EXPECT_FALSE(Engine().IsWorkerRunning());
    }
}

// --- Progress bar ---------------------------------------------------------------------------

TEST_F(WorkflowFixture, ProgressBarFollowsTheLastCommand) {
    // 2500 lines: two thousands in the bar's range. The same data record again and again.
    std::string big = ":020000041D00DD\n";
    // The loop adds 2498 data records; with the address record before it and the end record after
    // it the file has 2500 lines. Each record has 16 data bytes, and its checksum 78 is the two's
    // complement of their sum with the header, 0x88.
    for (int i = 1; i < 2499; ++i) {
        big += ":10000000000102030405060708090A0B0C0D0E0F78\n";
    }
    big += ":00000001FF\n";
    Files.Write("big.hex", big);
    Create(false);
    LoadMcu("big.hex");
    // Needed before the cases run, since PROGRAM_FLASH is refused without a HEX file and the line
    // count behind the bar comes from this one.
    ASSERT_TRUE(Engine().IsMcuFileLoaded());

    // Position is signed because it can drop below zero near the end of programming. Maximum
    // counts whole thousands of lines: 2500 / 1000 gives 2.
    struct Case {
        const char* Name;
        std::uint8_t Command;
        EProgressStep Step;
        std::uint16_t Maximum;
        std::int16_t Position;
    };
    // The order matters: the commands go to one engine, so each case builds on the position in the
    // file left by the one before. Moving the READ_CRC case ahead of PROGRAM_FLASH would change
    // what has been read by then.
    const Case cases[] = {
        {"before any command", 0, EProgressStep::None, 0, 0},
        {"boot info", READ_BOOT_INFO, EProgressStep::None, 0, 0},
        // Eleven of 2500 lines read: less than one thousand.
        {"first program block", PROGRAM_FLASH, EProgressStep::Programming, 2, 0},
        // Three transmissions still to come: 2 - 3 = -1.
        {"read crc", READ_CRC, EProgressStep::Verifying, 2, -1},
        {"run application", RUN_APPLICATION, EProgressStep::None, 0, 0},
    };
    for (const Case& c : cases) {
        // Command 0 means that nothing is sent, which lets the first case read the progress of an
        // engine that has built no command yet.
        if (c.Command != 0) {
            ASSERT_TRUE(Engine().SendCommand(c.Command)) << c.Name;
        }
        const CProgress progress = Workflow->ReadProgress();
        EXPECT_EQ(progress.Step, c.Step) << c.Name;
        // Step and bar are checked separately: the step comes from the workflow, the bar's numbers
        // from converting that progress. With no step to show, both numbers are 0.
        const CProgressBarState bar = ProgressBarOf(progress);
        EXPECT_EQ(bar.Maximum, c.Maximum) << c.Name;
        EXPECT_EQ(bar.Position, c.Position) << c.Name;
    }
}

// --- From the queue to the handlers ---------------------------------------------------------

TEST_F(WorkflowFixture, ProcessNotificationsHandsEachQueuedNotificationToItsHandlerInOrder) {
    Create(false);
    LoadMcu("valid.hex");
    View.TakeSentences();
    Trace.Clear();

    // The notifications are posted from a second thread, as the engine's worker would do it, while
    // the handlers run on the test's own thread.
    std::thread worker([this] {
        Queue.PostNotification(MakeNotification(EEngineEvent::Response, READ_BOOT_INFO, 2, 7));
        Queue.PostNotification(MakeNotification(EEngineEvent::ErrorAnswer, ERROR_DATA_FPGA, 0xFE));
        // None of the engine's events: ignored.
        Queue.PostNotification(MakeNotification(static_cast<EEngineEvent>(99), READ_CRC));
        Queue.PostNotification(MakeNotification(EEngineEvent::TransmitFailure, READ_CRC));
    });
    // Waiting for the thread first means that all four notifications are queued before any is
    // taken, so the count and the order below do not depend on timing.
    worker.join();

    // The count covers every notification taken from the queue, including the unknown event: four
    // are counted although only three reach a handler.
    EXPECT_EQ(Workflow->ProcessNotifications(Queue, 5s), 4u);
    EXPECT_EQ(View.TakeSentences(), Lines({"Device connected", "Bootloader firmware version 2.7",
                                           "Receive error FPGA, code=-2", kNoResponse}));
    EXPECT_EQ(WorkflowTraceLines(Trace.Text()),
              Lines({"[OnReceiveResponse] <--- READ_BOOT_INFO\n",
                     "[OnReceiveError] ERROR_DATA_FPGA data=0xfffffffe\n",
                     "[OnTransmitFailure] cmd 4\n"}));
    // The queue is empty by now, so this call has nothing to hand over and must return 0 after its
    // short wait; it also shows that the first call left nothing behind.
    EXPECT_EQ(Workflow->ProcessNotifications(Queue, 20ms), 0u);
}

}  // namespace
