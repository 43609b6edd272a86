// The fault matrix: varnel-flash's session (workflow, engine, worker, serial port) against the
// device simulator committing one fault at one step of the update. Each row states how the run
// must end: the exit code, the outcome's failure, the last sentence, what the device's flash
// holds, and a time within which it ends. Over every row: a success sentence or exit code 0 only
// over a flash that holds the file, and with the FPGA files, only once the device has them. An
// interrupted run has stopped sending when it tells its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "cli/interruption.h"
#include "cli/text_reporter.h"
#include "runner/exit_codes.h"
#include "runner/flash_session.h"
#include "sim/device_simulator.h"
#include "tests/engine/hex_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kImageAddress = 0x9D000000;
constexpr const char* kVerified = "MCU verification successfull";
constexpr const char* kNoResponse = "No response from the device. Operation failed";
constexpr const char* kFpgaDone = "FPGA programming completed";
constexpr const char* kPortHungUp = "Serial port lost (hung up). Operation failed";

// What a stream written by the session holds.
class CMemoryStream {
  public:
    CMemoryStream() : Stream(open_memstream(&Buffer, &Size)) {}
    ~CMemoryStream() {
        if (Stream != nullptr) {
            std::fclose(Stream);
        }
        std::free(Buffer);
    }
    CMemoryStream(const CMemoryStream&) = delete;
    CMemoryStream& operator=(const CMemoryStream&) = delete;

    std::FILE* File() { return Stream; }
    std::vector<std::string> Lines() {
        std::fflush(Stream);
        std::vector<std::string> lines;
        std::string line;
        for (std::size_t i = 0; i < Size; ++i) {
            if (Buffer[i] == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += Buffer[i];
            }
        }
        return lines;
    }

  private:
    char* Buffer = nullptr;
    std::size_t Size = 0;
    std::FILE* Stream;
};

enum class EStep { Connect, Erase, Program, Verify, Start, Fpga };

struct CMatrixRow {
    const char* Name;
    EStep Step;  // where the fault strikes
    std::function<void(CDeviceConfig&)> Device;
    bool Fpga;  // the run serves the FPGA files
    int ExitCode;
    EUpdateFailure Failure;
    std::uint8_t FailedCommand;  // with NoResponse
    const char* LastSentence;
    bool FlashHoldsTheFile;
    std::chrono::seconds Bound;
    // Done on the device while the update runs (after it has taken this many frames).
    std::size_t ActAfterFrames = 0;
    std::function<void(CDeviceSimulator&)> Act = {};
    std::chrono::milliseconds FpgaTimeout = std::chrono::seconds(1);
};

void PrintTo(const CMatrixRow& row, std::ostream* os) {
    *os << row.Name;
}

template <typename Fault>
std::function<void(CDeviceConfig&)> Hit(Fault CDeviceConfig::*member, std::uint8_t command,
                                        unsigned times) {
    return [=](CDeviceConfig& c) {
        (c.*member).Command = command;
        (c.*member).Times = times;
    };
}

std::function<void(CDeviceConfig&)> Late(std::uint8_t command, unsigned times, unsigned ms) {
    return [=](CDeviceConfig& c) {
        c.LateAnswer.Command = command;
        c.LateAnswer.Times = times;
        c.LateAnswer.DelayMs = ms;
    };
}

std::function<void(CDeviceConfig&)> Silent(std::uint8_t command, unsigned times) {
    return [=](CDeviceConfig& c) { c.SilentFirst[command] = times; };
}

constexpr auto kOk = EUpdateFailure::None;
constexpr auto kNoAnswer = EUpdateFailure::NoResponse;
constexpr auto kPortLost = EUpdateFailure::PortFailed;

// clang-format off
const CMatrixRow kRows[] = {
    // Connecting.
    {"BootInfoSilentTwice", EStep::Connect, Silent(kReadBootInfo, 2), false, 0, kOk, 0, kVerified, true, 20s},
    {"BootInfoSilent", EStep::Connect, Silent(kReadBootInfo, kAlways), false, 1, kNoAnswer, READ_BOOT_INFO, kNoResponse, false, 20s},
    {"BootInfoLate", EStep::Connect, Late(kReadBootInfo, 1, 800), false, 0, kOk, 0, kVerified, true, 20s},
    {"BootInfoTwice", EStep::Connect, Hit(&CDeviceConfig::DuplicateAnswer, kReadBootInfo, 1), false, 0, kOk, 0, kVerified, true, 20s},
    {"EveryAnswerTwice", EStep::Connect, Hit(&CDeviceConfig::DuplicateAnswer, kAnyCommand, kAlways), false, 0, kOk, 0, kVerified, true, 20s},
    {"BootInfoBadCrc", EStep::Connect, Hit(&CDeviceConfig::CorruptAnswerCrc, kReadBootInfo, 1), false, 0, kOk, 0, kVerified, true, 20s},
    {"BootInfoAfterGarbage", EStep::Connect, Hit(&CDeviceConfig::GarbageBeforeAnswer, kReadBootInfo, 1), false, 0, kOk, 0, kVerified, true, 20s},
    // A device gone in any step: the port hangs up, and that ends the run at once as the port's
    // failure, without waiting out the retries of the frame in flight.
    {"UnpluggedWhileConnecting", EStep::Connect, [](CDeviceConfig& c) { c.UnplugAfterFrames = 1; }, false, 1, kPortLost, 0, kPortHungUp, false, 5s},
    // Erasing.
    {"EraseSilent", EStep::Erase, Silent(kEraseFlash, kAlways), false, 1, kNoAnswer, ERASE_FLASH, kNoResponse, false, 30s},
    {"EraseLate", EStep::Erase, Late(kEraseFlash, 1, 800), false, 0, kOk, 0, kVerified, true, 20s},
    {"EraseTwice", EStep::Erase, Hit(&CDeviceConfig::DuplicateAnswer, kEraseFlash, 1), false, 0, kOk, 0, kVerified, true, 20s},
    {"EraseBadCrc", EStep::Erase, Hit(&CDeviceConfig::CorruptAnswerCrc, kEraseFlash, 1), false, 0, kOk, 0, kVerified, true, 30s},
    // Programming.
    {"ProgramSilent", EStep::Program, Silent(kProgramFlash, kAlways), false, 1, kNoAnswer, PROGRAM_FLASH, kNoResponse, false, 20s},
    {"ProgramLateOnce", EStep::Program, Late(kProgramFlash, 1, 700), false, 0, kOk, 0, kVerified, true, 20s},
    {"ProgramAnswersTwice", EStep::Program, Hit(&CDeviceConfig::DuplicateAnswer, kProgramFlash, 2), false, 0, kOk, 0, kVerified, true, 20s},
    {"ProgramBadCrcTwice", EStep::Program, Hit(&CDeviceConfig::CorruptAnswerCrc, kProgramFlash, 2), false, 0, kOk, 0, kVerified, true, 20s},
    {"EveryAnswerSplit", EStep::Program, Hit(&CDeviceConfig::SplitAnswer, kAnyCommand, kAlways), false, 0, kOk, 0, kVerified, true, 20s},
    {"GarbageBeforeEveryAnswer", EStep::Program, Hit(&CDeviceConfig::GarbageBeforeAnswer, kAnyCommand, kAlways), false, 0, kOk, 0, kVerified, true, 20s},
    {"SlowProgramming", EStep::Program, [](CDeviceConfig& c) { c.ProgramDelayMs = 60; }, false, 0, kOk, 0, kVerified, true, 20s},
    {"UnpluggedWhileProgramming", EStep::Program, [](CDeviceConfig& c) { c.UnplugAfterFrames = 6; }, false, 1, kPortLost, 0, kPortHungUp, false, 5s},
    // Programming paced so that the kill lands in it, however fast the machine.
    {"SimulatorKilledWhileProgramming", EStep::Program, [](CDeviceConfig& c) { c.ProgramDelayMs = 40; }, false, 1, kPortLost, 0, kPortHungUp, false, 5s,
     8, [](CDeviceSimulator& device) { device.Stop(); }},
    // Verifying.
    {"WrongReadCrc", EStep::Verify, [](CDeviceConfig& c) { c.ReadCrcXor = 0x0100; }, false, 1, EUpdateFailure::VerificationFailed, 0, "MCU verification failed", true, 20s},
    {"ReadCrcSilent", EStep::Verify, Silent(kReadCrc, kAlways), false, 1, kNoAnswer, READ_CRC, kNoResponse, true, 30s},
    {"ReadCrcTwice", EStep::Verify, Hit(&CDeviceConfig::DuplicateAnswer, kReadCrc, 1), false, 0, kOk, 0, kVerified, true, 20s},
    {"ReadCrcLate", EStep::Verify, Late(kReadCrc, 1, 800), false, 0, kOk, 0, kVerified, true, 20s},
    // Starting the application.
    {"ApplicationAsksAtOnceMcuOnly", EStep::Start, [](CDeviceConfig& c) { c.AppStartDelayMs = 0; }, false, 0, kOk, 0, kVerified, true, 20s},
    {"ApplicationAsksAtOnce", EStep::Start, [](CDeviceConfig& c) { c.AppStartDelayMs = 0; }, true, 0, kOk, 0, kFpgaDone, true, 20s},
    {"ApplicationNeverAsks", EStep::Start, [](CDeviceConfig& c) { c.PullFpgaFiles = false; }, true, 1, EUpdateFailure::FpgaTimedOut, 0,
     "No FPGA data request from the device for 1 second. Operation failed", true, 20s},
    // Serving the FPGA files.
    {"FpgaErrorCode", EStep::Fpga, [](CDeviceConfig& c) { c.FpgaError = CFpgaErrorFault{0xFE, 5}; }, true, 1, EUpdateFailure::FpgaError, 0,
     "Receive error FPGA, code=-2", true, 20s},
    {"OversizedRequest", EStep::Fpga, [](CDeviceConfig& c) { c.OversizeRequest = COddRequestFault{2, 4000, 'd'}; }, true, 0, kOk, 0, kFpgaDone, true, 20s},
    {"UnknownStreamRequest", EStep::Fpga, [](CDeviceConfig& c) { c.UnknownTypeRequest = COddRequestFault{3, 64, 'x'}; }, true, 0, kOk, 0, kFpgaDone, true, 20s},
    {"ShortRequest", EStep::Fpga, [](CDeviceConfig& c) { c.ShortRequest = COddRequestFault{2, 5, 0}; }, true, 0, kOk, 0, kFpgaDone, true, 20s},
    {"OneDamagedRequest", EStep::Fpga, Hit(&CDeviceConfig::CorruptAnswerCrc, kRequestDataFpga, 1), true, 0, kOk, 0, kFpgaDone, true, 20s},
    {"DuplicateRequests", EStep::Fpga, Hit(&CDeviceConfig::DuplicateAnswer, kRequestDataFpga, 3), true, 0, kOk, 0, kFpgaDone, true, 20s},
    {"GarbageBeforeRequests", EStep::Fpga, Hit(&CDeviceConfig::GarbageBeforeAnswer, kRequestDataFpga, 3), true, 0, kOk, 0, kFpgaDone, true, 20s},
    {"SplitRequests", EStep::Fpga, Hit(&CDeviceConfig::SplitAnswer, kRequestDataFpga, kAlways), true, 0, kOk, 0, kFpgaDone, true, 20s},
    {"EveryRequestLate", EStep::Fpga, [](CDeviceConfig& c) {
         c.ChunkSize = 990;
         Late(kRequestDataFpga, kAlways, 700)(c);
     }, true, 0, kOk, 0, kFpgaDone, true, 30s},
    {"RequestsPastTheEnd", EStep::Fpga, [](CDeviceConfig& c) { c.ChunkSize = 991; }, true, 1, EUpdateFailure::FpgaStalled, 0,
     "The device repeats FPGA data requests that make no progress. Operation failed", true, 20s},
    {"LinePacedAt460800", EStep::Fpga, [](CDeviceConfig& c) { c.LineBaud = 460800; }, true, 0, kOk, 0, kFpgaDone, true, 20s},
    // A device gone while it is served: the port hangs up, and that ends the run at once, long
    // before --fpga-timeout.
    {"UnpluggedWhileServing", EStep::Fpga, [](CDeviceConfig& c) { c.UnplugAfterFrames = 26; }, true, 1, EUpdateFailure::PortFailed, 0,
     kPortHungUp, true, 5s, 0, {}, 30s},
    {"SimulatorKilledWhileServing", EStep::Fpga, Late(kRequestDataFpga, kAlways, 150), true, 1, EUpdateFailure::PortFailed, 0,
     kPortHungUp, true, 5s, 26, [](CDeviceSimulator& device) { device.Stop(); }, 30s},
    // Interrupted: Ctrl-C or SIGTERM reaches the program while the update runs.
    {"InterruptedWhileProgramming", EStep::Program, [](CDeviceConfig& c) { c.ProgramDelayMs = 40; }, false, 130, EUpdateFailure::Interrupted, 0,
     "Interrupted by SIGINT while programming. Operation failed", false, 20s,
     8, [](CDeviceSimulator&) { kill(getpid(), SIGINT); }},
    {"TerminatedWhileServing", EStep::Fpga, Late(kRequestDataFpga, kAlways, 300), true, 143, EUpdateFailure::Interrupted, 0,
     "Interrupted by SIGTERM while serving the FPGA files. Operation failed", true, 20s,
     25, [](CDeviceSimulator&) { kill(getpid(), SIGTERM); }},
};
// clang-format on

// A late or doubled answer never makes the host act twice: each step is told once at most.
void ExpectEachStepTold(const std::vector<std::string>& sentences) {
    for (const char* step :
         {"Bootloader firmware version", "MCU erased", "Programming MCU in progress...",
          "Programming MCU completed", "MCU verification"}) {
        const auto told = std::count_if(
            sentences.begin(), sentences.end(),
            [step](const std::string& sentence) { return sentence.rfind(step, 0) == 0; });
        EXPECT_LE(told, 1) << step;
    }
}

class FaultMatrix : public ::testing::TestWithParam<CMatrixRow> {};

TEST_P(FaultMatrix, EndsAsStatedInTime) {
    const CMatrixRow& row = GetParam();
    CTempDir dir;
    CTraceCapture trace;  // the session's trace stays out of the test's output
    const unsigned seed = static_cast<unsigned>(std::hash<std::string>{}(row.Name));
    const Bytes firmware = RandomBytes(3000, seed);
    const Bytes algo = RandomBytes(1500, seed + 1);
    const Bytes data = RandomBytes(2100, seed + 2);

    CDeviceConfig config;
    config.AlgoFile = algo;
    config.DataFile = data;
    row.Device(config);
    CDeviceSimulator device(config);
    ASSERT_TRUE(device.StartOnPty()) << device.LastError();

    CFlashSessionSettings settings;
    settings.PortPath = device.SlavePath();
    settings.Job.HexPath = FirmwareHexFile(dir, firmware);
    if (row.Fpga) {
        settings.Job.AlgoPath = dir.Write("algo.vme", algo);
        settings.Job.DataPath = dir.Write("data.vme", data);
    }
    settings.Job.FpgaTimeout = row.FpgaTimeout;
    CInterruptHandlers interrupts;  // a signal asks the session to stop, as in varnel-flash
    settings.Stop = &CInterruptHandlers::Request();

    std::thread actor;
    if (row.Act) {
        actor = std::thread([&] {
            if (device.WaitForReceivedFrames(row.ActAfterFrames, 20s)) {
                row.Act(device);
            }
        });
    }
    CMemoryStream out;
    CMemoryStream err;
    int exitCode = -1;
    CUpdateOutcome outcome;
    const auto start = Clock::now();
    {
        CConsoleStreams streams(out.File(), err.File());
        CTextReporter reporter(streams, "");
        CFlashSession session(settings, reporter);
        exitCode = session.Run();
        outcome = session.GetOutcome();
        if (row.Failure == EUpdateFailure::Interrupted) {
            // The session still exists, yet the device hears nothing more (once what was on the
            // line before the end has arrived).
            std::this_thread::sleep_for(100ms);
            const std::size_t heard = device.ReceivedFrames().size();
            std::this_thread::sleep_for(150ms);
            EXPECT_EQ(device.ReceivedFrames().size(), heard);
        }
    }
    const auto took = Clock::now() - start;
    if (actor.joinable()) {
        actor.join();
    }

    const std::vector<std::string> sentences = out.Lines();
    EXPECT_EQ(exitCode, row.ExitCode) << (sentences.empty() ? "" : sentences.back());
    EXPECT_EQ(UpdateFailureName(outcome.Failure), std::string(UpdateFailureName(row.Failure)));
    if (row.Failure == EUpdateFailure::NoResponse) {
        EXPECT_EQ(outcome.FailedCommand, row.FailedCommand);
    }
    ASSERT_FALSE(sentences.empty());
    EXPECT_EQ(sentences.back(), row.LastSentence);
    EXPECT_LE(took, row.Bound);

    const bool flashHoldsTheFile =
        device.FlashBytes(kImageAddress, static_cast<std::uint32_t>(firmware.size())) == firmware;
    EXPECT_EQ(flashHoldsTheFile, row.FlashHoldsTheFile);
    // Never a success over a device that does not hold what it was given.
    const bool saidVerified =
        std::find(sentences.begin(), sentences.end(), kVerified) != sentences.end();
    if (saidVerified || exitCode == kExitSuccess) {
        EXPECT_TRUE(flashHoldsTheFile);
    }
    if (row.Fpga && exitCode == kExitSuccess) {
        EXPECT_EQ(device.FpgaStatus().AlgoReceived, algo);
        EXPECT_EQ(device.FpgaStatus().DataReceived, data);
    }
    ExpectEachStepTold(sentences);
    // No row has an adapter in front of the device: a hint about one would blame the user's
    // set-up for the device's fault.
    for (const std::string& line : err.Lines()) {
        EXPECT_EQ(line.find("hint:"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<CMatrixRow>& info) {
                             return std::string(info.param.Name);
                         });

// A line with random bit errors both ways, on 64 KiB of firmware at 460800 baud: a few errors
// cost a few quick retransmissions and the update verifies; many errors may end it, but never
// with a false verdict, and never past the time the table's budgets give.
struct CNoiseRow {
    const char* Name;
    double BitErrorRate;
    std::uint64_t Seed;
    bool MustVerify;
};

void PrintTo(const CNoiseRow& row, std::ostream* os) {
    *os << row.Name;
}

class NoisyLine : public ::testing::TestWithParam<CNoiseRow> {};

TEST_P(NoisyLine, VerifiesOrFailsTruthfullyInTime) {
    const CNoiseRow& row = GetParam();
    CTempDir dir;
    CTraceCapture trace;
    const Bytes firmware = RandomBytes(64 * 1024, static_cast<unsigned>(row.Seed));

    CDeviceConfig config;
    config.LineBaud = 460800;
    config.NoiseBitErrorRate = row.BitErrorRate;
    config.NoiseSeed = row.Seed;
    CDeviceSimulator device(config);
    ASSERT_TRUE(device.StartOnPty()) << device.LastError();

    CFlashSessionSettings settings;
    settings.PortPath = device.SlavePath();
    settings.Job.HexPath = FirmwareHexFile(dir, firmware);
    CMemoryStream out;
    CMemoryStream err;
    int exitCode = -1;
    const auto start = Clock::now();
    {
        CConsoleStreams streams(out.File(), err.File());
        CTextReporter reporter(streams, "");
        CFlashSession session(settings, reporter);
        exitCode = session.Run();
    }
    const auto took = Clock::now() - start;
    const std::vector<std::string> sentences = out.Lines();
    ASSERT_FALSE(sentences.empty());
    const CDeviceCounters counters = device.Counters();
    EXPECT_GT(counters.NoiseBitsToDevice, 0u);

    const bool flashHoldsTheFile =
        device.FlashBytes(kImageAddress, static_cast<std::uint32_t>(firmware.size())) == firmware;
    if (row.MustVerify) {
        EXPECT_EQ(exitCode, kExitSuccess) << sentences.back();
        EXPECT_EQ(sentences.back(), kVerified);
    }
    if (exitCode == kExitSuccess || sentences.back() == kVerified) {
        EXPECT_TRUE(flashHoldsTheFile);
    } else {
        EXPECT_TRUE(sentences.back() == kNoResponse ||
                    sentences.back() == "MCU verification failed")
            << sentences.back();
    }
    ExpectEachStepTold(sentences);
    EXPECT_LE(took, 60s);
}

INSTANTIATE_TEST_SUITE_P(Rows, NoisyLine,
                         ::testing::Values(CNoiseRow{"TwoIn100000Seed1", 2e-5, 1, true},
                                           CNoiseRow{"TwoIn100000Seed2", 2e-5, 2, true},
                                           CNoiseRow{"OneIn10000Seed1", 1e-4, 1, false},
                                           CNoiseRow{"OneIn10000Seed2", 1e-4, 2, false}),
                         [](const ::testing::TestParamInfo<CNoiseRow>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
