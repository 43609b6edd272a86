// The whole update end to end: the real workflow, engine, worker thread and serial port on the
// slave side of a pseudo-terminal, against the device simulator on the master side. Each run ends
// in the workflow's outcome, which the front ends read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "sim/device_simulator.h"
#include "tests/engine/hex_fixture.h"
#include "tests/ui/workflow_doubles.h"
#include "ui/notification_queue.h"
#include "ui/workflow.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// An Intel HEX file of `bytes` placed at `address`, made by objcopy (16-byte records).
std::string ObjcopyHex(const CTempDir& dir, const Bytes& bytes, std::uint32_t address) {
    // Both files take fixed names in the test's directory, so a second call with the same
    // directory replaces the first image.
    const std::string bin = dir.Write("image.bin", bytes);
    const std::string hex = bin + ".hex";
    char command[512];
    // objcopy places raw binary input at address 0, so shifting the addresses by `address` puts
    // the first byte exactly there.
    std::snprintf(command, sizeof command,
                  "objcopy -I binary -O ihex --change-addresses 0x%08X '%s' '%s'", address,
                  bin.c_str(), hex.c_str());
    // A failed objcopy is recorded but does not stop the test here. The path is returned either
    // way, and the load that follows then has no good file to read.
    EXPECT_EQ(std::system(command), 0) << command;
    return hex;
}

// The same kind of file with records of `recordSize` data bytes, written here.
std::string HandMadeHex(const CTempDir& dir, const Bytes& bytes, std::uint32_t address,
                        std::size_t recordSize) {
    std::string text;
    // No upper half of an address can equal this start value, so the first pass writes an address
    // record even when the image starts below 64 KiB.
    std::uint32_t upper = 0xFFFFFFFF;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::uint32_t a = address + static_cast<std::uint32_t>(at);
        // A data record holds the low 16 address bits alone, so a type 4 record must come before
        // the first record of each 64 KiB page. 9001 bytes from 0x9D000100 stay in page 0x9D00 and
        // get a single one.
        if ((a >> 16) != upper) {
            upper = a >> 16;
            text += HexLine(HexRecordBytes(
                4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)}));
        }
        // A record never crosses a 64 KiB boundary.
        const std::size_t room = 0x10000 - (a & 0xFFFF);
        // The record takes the smallest of the wanted size, the bytes left and the room in the
        // page: 9001 bytes by 32 give 281 full records and one of 9. A recordSize of 0 would never
        // advance the loop, and Intel HEX holds the length in one byte, so 255 is the most.
        const std::size_t n = std::min({recordSize, bytes.size() - at, room});
        text += HexLine(HexRecordBytes(0, static_cast<std::uint16_t>(a & 0xFFFF),
                                       Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(at + n))));
        at += n;
    }
    // The end-of-file record is required: the loader refuses a file that lacks one.
    text += HexLine(HexRecordBytes(1, 0, {}));
    return dir.Write("handmade.hex", text);
}

// One update through the real workflow, as a user runs it in the dialog: "Load MCU File" (and
// "Load FPGA files"), "Update", then every notification handed to the workflow in the order
// posted until the update ends.
class CEndToEnd {
  public:
    // Faults are chosen here, before the device runs. Start() adds the FPGA files to the same
    // configuration later.
    explicit CEndToEnd(CDeviceConfig config = {}) : Device(std::move(config)) {}

    // Starts the device and a workflow on its line; loads the HEX file (and the VME files).
    bool Start(const std::string& hexPath, const Bytes* algo = nullptr,
               const Bytes* data = nullptr) {
        // Pass algo and data together or leave both null: data is dereferenced whenever algo is
        // set.
        if (algo != nullptr) {
            Device.ModifyConfig([&](CDeviceConfig& c) {
                c.AlgoFile = *algo;
                c.DataFile = *data;
            });
        }
        // This has to come before Run(), which asks the device for the slave path to open.
        if (!Device.StartOnPty()) {
            // gtest's ASSERT macros need a void function, so each failure is recorded with its
            // reason and false lets the caller's ASSERT_TRUE end the test.
            ADD_FAILURE() << "simulator: " << Device.LastError();
            return false;
        }
        CUpdaterSettings settings;
        // The FPGA step is switched on just when VME files were passed, and the settings must be
        // final before the workflow is built from them.
        settings.FpgaEnabled = algo != nullptr;
        Workflow = std::make_unique<CUpdateWorkflow>(View, Queue, settings);
        Workflow->InitControls();
        if (!Workflow->OnLoadMcuClicked(hexPath)) {
            ADD_FAILURE() << "HEX file refused";
            return false;
        }
        if (algo != nullptr) {
            // The files are written under the run's own directory, then loaded through the same
            // handler that the dialog uses.
            if (!Workflow
                     ->OnLoadFpgaClicked(Dir.Write("algo.vme", *algo), Dir.Write("data.vme", *data))
                     .IsLoaded()) {
                ADD_FAILURE() << "VME files refused";
                return false;
            }
        }
        return true;
    }

    // Presses "Update" and runs the workflow until the update ends or the limit passes; returns
    // where it stands then.
    CUpdateOutcome Run(std::chrono::milliseconds limit = 60s) {
        // Drops the sentences shown while loading, so a test that reads them after Run() sees
        // those of the update alone.
        View.TakeSentences();
        const auto start = Clock::now();
        Workflow->OnUpdateClicked(CPortChoice{Device.SlavePath(), 460800});
        // The workflow advances only inside this call, on this thread. The limit is checked
        // between turns, so it can be overrun by one turn, and an update that hangs comes back
        // with an unfinished outcome, which the callers' state check turns into a failure.
        while (!Workflow->GetOutcome().IsFinished() && Clock::now() - start < limit) {
            Workflow->ProcessNotifications(Queue, 50ms);
        }
        return Workflow->GetOutcome();
    }

    // The members are public because the tests write input files into Dir before Start() and read
    // Device, View and Trace after Run().
    CTempDir Dir;
    CTraceCapture Trace;
    CRecordingView View;
    CNotificationQueue Queue;
    CDeviceSimulator Device;
    std::unique_ptr<CUpdateWorkflow> Workflow;  // last: its engine stops before the rest goes
};

// Builds the text added to a failed check. The command number is printed for every failure, though
// the tests compare it for NoResponse alone.
std::string Describe(const CUpdateOutcome& outcome) {
    return std::string(UpdateStateName(outcome.State)) + " at " + UpdateStepName(outcome.Step) +
           " (" + UpdateFailureName(outcome.Failure) + " " + std::to_string(outcome.FailedCommand) +
           ")";
}

// One image to program: its size, where it starts and how its HEX file is cut into records.
struct CSuccessCase {
    const char* Name;
    std::size_t Size;
    std::uint32_t Address;   // as written in the HEX file
    std::size_t RecordSize;  // 0: objcopy's 16-byte records
};

// Each case gets a fresh device and workflow, so flash contents left by one image can't satisfy
// the check of the next.
TEST(EndToEndTest, FirmwareEndsInTheDeviceFlashAndVerifies) {
    // The third image has 4096 bytes up to 0x9D00FFFF and 4096 more from 0x9D010000, so its file
    // needs a second address record in the middle.
    const std::vector<CSuccessCase> cases = {
        {"objcopy 16-byte records at 0x9D000000", 12000, 0x9D000000, 0},
        {"objcopy 16-byte records at 0x1D000000", 6000, 0x1D000000, 0},
        {"crossing a 64 KiB boundary", 8192, 0x9D00F000, 0},
        {"hand-made 32-byte records", 9001, 0x9D000100, 32},
    };
    unsigned seed = 1;
    for (const CSuccessCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CEndToEnd run;
        const Bytes firmware = RandomBytes(c.Size, seed++);
        // The HEX file must exist before Start() loads it. run.Dir is usable as soon as the run is
        // constructed.
        const std::string hex = c.RecordSize == 0
                                    ? ObjcopyHex(run.Dir, firmware, c.Address)
                                    : HandMadeHex(run.Dir, firmware, c.Address, c.RecordSize);
        ASSERT_TRUE(run.Start(hex));
        const CUpdateOutcome outcome = run.Run();
        EXPECT_EQ(outcome.State, EUpdateState::Succeeded) << Describe(outcome);
        EXPECT_EQ(run.View.TakeSentences().back(), "MCU verification successfull");
        // The device's flash is read with the top bit set: 0x1D000000 becomes 0x9D000000, while
        // 0x9D00F000 stays as it is.
        const std::uint32_t flashAddress = c.Address | 0x80000000u;
        EXPECT_EQ(run.Device.FlashBytes(flashAddress, static_cast<std::uint32_t>(c.Size)),
                  firmware);
        // The application starts on the device's own time, possibly after the workflow has
        // finished, hence a wait and not a plain check.
        EXPECT_TRUE(run.Device.WaitForApplication(2s));
        const std::string trace = run.Trace.Text();
        // Shows that success rests on a CRC the device sent back and the engine compared. The
        // search text stops before the value, which differs with each image.
        EXPECT_NE(trace.find("[HandleResponse] READ_CRC OK rx="), std::string::npos);
    }
}

TEST(EndToEndTest, FpgaFilesAreServedByteExactly) {
    CEndToEnd run;
    // The three files have different seeds, so one served in place of another would not compare
    // equal.
    const Bytes firmware = RandomBytes(3000, 7);
    const Bytes algo = RandomBytes(2600, 8);
    const Bytes data = RandomBytes(4096, 9);  // a multiple of the chunk size
    ASSERT_TRUE(run.Start(ObjcopyHex(run.Dir, firmware, 0x9D000000), &algo, &data));
    const CUpdateOutcome outcome = run.Run();
    // Fatal, because the device's received files and the last sentences mean something only after
    // a completed run.
    ASSERT_EQ(outcome.State, EUpdateState::Succeeded) << Describe(outcome);
    EXPECT_EQ(outcome.Step, EUpdateStep::ServingFpga);
    const auto status = run.Device.FpgaStatus();
    EXPECT_EQ(status.AlgoReceived, algo);
    EXPECT_EQ(status.DataReceived, data);
    // The data file came first, then the algo file; each stream's end was announced.
    const std::vector<std::string> sentences = run.View.TakeSentences();
    // Guards the end() - 4 below. Only the tail is compared, since the sentences of the MCU steps
    // come before it.
    ASSERT_GE(sentences.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(sentences.end() - 4, sentences.end()),
        (std::vector<std::string>{"Streaming FPGA data file...", "Streaming FPGA algo file...",
                                  "Programming FPGA...", "FPGA programming completed"}));
}

// One device fault and the end it must lead to. Configure edits a default configuration before the
// device is built from it.
struct CFaultCase {
    const char* Name;
    std::function<void(CDeviceConfig&)> Configure;
    bool Fpga;
    EUpdateState State;
    EUpdateFailure Failure;
    std::uint32_t Code;  // the failed command with NoResponse, the device's code with FpgaError
    bool FlashComplete;  // the device holds the whole firmware at the end
};

// Every row runs a complete update against a device with one fault. Recoverable faults must still
// succeed with the flash complete, and the others must fail for the named reason within the limit.
TEST(EndToEndTest, FaultsEndInTheRightOutcomeAndNeverHang) {
    constexpr auto kOk = EUpdateState::Succeeded;
    constexpr auto kKo = EUpdateState::Failed;
    // FlashComplete is stated apart from State because the two can disagree: with a wrong READ_CRC
    // value or an FPGA error the update fails although the firmware is all in flash.
    const std::vector<CFaultCase> cases = {
        {"silent for the first two READ_BOOT_INFO",
         [](CDeviceConfig& c) { c.SilentFirst[kReadBootInfo] = 2; }, false, kOk,
         EUpdateFailure::None, 0, true},
        {"silent bootloader", [](CDeviceConfig& c) { c.SilentFirst[kReadBootInfo] = kAlways; },
         false, kKo, EUpdateFailure::NoResponse, READ_BOOT_INFO, false},
        {"silent for every ERASE_FLASH",
         [](CDeviceConfig& c) { c.SilentFirst[kEraseFlash] = kAlways; }, false, kKo,
         EUpdateFailure::NoResponse, ERASE_FLASH, false},
        {"late ERASE_FLASH answer",
         [](CDeviceConfig& c) {
             // 800 ms lies well inside the 3000 ms that an ERASE_FLASH frame is given, so its
             // first wait is long enough.
             c.LateAnswer.Command = kEraseFlash;
             c.LateAnswer.Times = 1;
             c.LateAnswer.DelayMs = 800;
         },
         false, kOk, EUpdateFailure::None, 0, true},
        {"PROGRAM_FLASH answer later than the time-out",
         [](CDeviceConfig& c) {
             // 700 ms is past the 500 ms a block waits, so the block goes out again and the first
             // answer turns up during the retry. No block may be lost or skipped because of it.
             c.LateAnswer.Command = kProgramFlash;
             c.LateAnswer.Times = 1;
             c.LateAnswer.DelayMs = 700;
         },
         false, kOk, EUpdateFailure::None, 0, true},
        {"duplicate READ_BOOT_INFO answer",
         [](CDeviceConfig& c) {
             // The second copy can arrive when the next step is already under way and must not be
             // taken for that step's answer.
             c.DuplicateAnswer.Command = kReadBootInfo;
             c.DuplicateAnswer.Times = 1;
         },
         false, kOk, EUpdateFailure::None, 0, true},
        {"duplicate PROGRAM_FLASH answers",
         [](CDeviceConfig& c) {
             // A PROGRAM_FLASH answer is what sends the next block, so a surplus one could push
             // the chain ahead. The complete flash shows that no block went missing.
             c.DuplicateAnswer.Command = kProgramFlash;
             c.DuplicateAnswer.Times = 2;
         },
         false, kOk, EUpdateFailure::None, 0, true},
        {"corrupted answer CRC, twice",
         [](CDeviceConfig& c) {
             c.CorruptAnswerCrc.Command = kProgramFlash;
             c.CorruptAnswerCrc.Times = 2;
         },
         false, kOk, EUpdateFailure::None, 0, true},
        {"every answer split after its DLE",
         [](CDeviceConfig& c) { c.SplitAnswer.Times = kAlways; }, false, kOk, EUpdateFailure::None,
         0, true},
        {"garbage before every SOH",
         [](CDeviceConfig& c) { c.GarbageBeforeAnswer.Times = kAlways; }, false, kOk,
         EUpdateFailure::None, 0, true},
        {"wrong READ_CRC value", [](CDeviceConfig& c) { c.ReadCrcXor = 0x0100; }, false, kKo,
         EUpdateFailure::VerificationFailed, 0, true},
        {"slow programming", [](CDeviceConfig& c) { c.ProgramDelayMs = 60; }, false, kOk,
         EUpdateFailure::None, 0, true},
        {"line paced at 460800 baud", [](CDeviceConfig& c) { c.LineBaud = 460800; }, true, kOk,
         EUpdateFailure::None, 0, true},
        {"application asks for data at once, no FPGA files",
         [](CDeviceConfig& c) { c.AppStartDelayMs = 0; }, false, kOk, EUpdateFailure::None, 0,
         true},
        {"unplugged while programming", [](CDeviceConfig& c) { c.UnplugAfterFrames = 6; }, false,
         kKo, EUpdateFailure::PortFailed, 0, false},
        {"FPGA error code",
         [](CDeviceConfig& c) {
             // The code is one signed byte: 0xFE is -2, the value expected in the outcome.
             c.FpgaError = CFpgaErrorFault{0xFE, 5};
         },
         true, kKo, EUpdateFailure::FpgaError, static_cast<std::uint32_t>(-2), true},
        {"request for more than 990 bytes",
         [](CDeviceConfig& c) {
             // 4000 bytes can't fit in one answer, which carries 990 at most. The device has to
             // fetch the rest with further requests and still end up with the exact file.
             c.OversizeRequest = COddRequestFault{2, 4000, 'd'};
         },
         true, kOk, EUpdateFailure::None, 0, true},
        {"request with an unknown stream type",
         [](CDeviceConfig& c) {
             // 'x' names neither stream ('a' or 'd'). Both files must still arrive whole.
             c.UnknownTypeRequest = COddRequestFault{3, 64, 'x'};
         },
         true, kOk, EUpdateFailure::None, 0, true},
    };
    // Three seeds are used per row, 100 to 102 for the first and 103 to 105 for the next, so no
    // two files share one.
    unsigned seed = 100;
    for (const CFaultCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CDeviceConfig config;
        c.Configure(config);
        CEndToEnd run(config);
        const Bytes firmware = RandomBytes(5000, seed++);
        const Bytes algo = RandomBytes(1500, seed++);
        const Bytes data = RandomBytes(2100, seed++);
        // Two null pointers select a run without the FPGA step. The algo and data bytes are made
        // regardless, which keeps the seeds of later rows the same.
        ASSERT_TRUE(run.Start(ObjcopyHex(run.Dir, firmware, 0x9D000000), c.Fpga ? &algo : nullptr,
                              c.Fpga ? &data : nullptr));
        const CUpdateOutcome outcome = run.Run(40s);
        EXPECT_EQ(outcome.State, c.State) << Describe(outcome);
        EXPECT_EQ(outcome.Failure, c.Failure) << Describe(outcome);
        // Code has a meaning for these two failures only. In the other rows it is 0 and is not
        // compared.
        if (c.Failure == EUpdateFailure::NoResponse) {
            EXPECT_EQ(outcome.FailedCommand, c.Code);
        } else if (c.Failure == EUpdateFailure::FpgaError) {
            // The table holds the code unsigned, so the cast back restores -2 from 0xFFFFFFFE.
            EXPECT_EQ(outcome.FpgaErrorCode, static_cast<std::int32_t>(c.Code));
        }
        // Compares the whole image, so a run cut off part way, as when the device is unplugged,
        // counts as incomplete.
        const bool flashComplete =
            run.Device.FlashBytes(0x9D000000, static_cast<std::uint32_t>(firmware.size())) ==
            firmware;
        EXPECT_EQ(flashComplete, c.FlashComplete);
        // After a failed FPGA step the device may hold only part of the files, so their contents
        // are compared on success alone.
        if (c.Fpga && c.State == EUpdateState::Succeeded) {
            EXPECT_EQ(run.Device.FpgaStatus().AlgoReceived, algo);
            EXPECT_EQ(run.Device.FpgaStatus().DataReceived, data);
        }
    }
}

}  // namespace
