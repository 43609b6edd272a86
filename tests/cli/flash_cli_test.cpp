// The command line's contract, with the real varnel-flash as a child process and the device
// simulator in this process on a pseudo-terminal: exit codes, the sentences in order, what goes to
// standard error, the trace file, and that bad input never reaches the device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

#include "cli/port_commands.h"
#include "ports/port_table.h"
#include "sim/device_simulator.h"
#include "sim/sample_firmware_text.h"
#include "tests/cli/cli_files.h"
#include "tests/cli/flash_process.h"

namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const Lines kLoaded{"MCU file loaded successfully"};
const Lines kFpgaLoaded{"MCU file loaded successfully",
                        "FPGA algo file loaded successfully, size 700 bytes",
                        "FPGA data file loaded successfully, size 2500 bytes"};
const Lines kConnecting{"Sending bootloader info request", "Attempt to open connection"};
const Lines kConnected{"Device connected", "Bootloader firmware version 2.3"};
const Lines kProgramming{"MCU erased", "Programming MCU in progress..."};
const Lines kProgrammed{"Programming MCU completed"};
const Lines kVerified{"MCU verification successfull"};
const Lines kStreaming{"Streaming FPGA data file..."};
const Lines kFpgaDone{"Streaming FPGA algo file...", "Programming FPGA...",
                      "FPGA programming completed"};
const Lines kNoResponse{"No response from the device. Operation failed"};

const Lines kMcuRun = Concat({kConnecting, kConnected, kProgramming, kProgrammed});

// "{dir}" stands for the test's file directory.
std::string Expand(std::string text, const CCliFiles& files) {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
        text.replace(at, 5, files.Dir());
    }
    return text;
}

class CliFixture : public ::testing::Test {
  protected:
    CliFixture() {
        Config.EraseDelayMs = 0;
        Config.VersionMajor = 2;
        Config.VersionMinor = 3;
        Config.AlgoFile = CCliFiles::AlgoBytes();
        Config.DataFile = CCliFiles::DataBytes();
    }

    void StartDevice() {
        Device = std::make_unique<CDeviceSimulator>(Config);
        ASSERT_TRUE(Device->StartOnPty()) << Device->LastError();
    }

    // --port <the device> --hex <good.hex>, then the extra arguments.
    Lines FlashArguments(const Lines& extra) const {
        Lines arguments{"--port", Device->SlavePath(), "--hex", Files.GoodHex()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    CCliFiles Files;
    CDeviceConfig Config;
    std::unique_ptr<CDeviceSimulator> Device;
};

struct CContractCase {
    const char* Name;
    std::function<void(CDeviceConfig&)> Device;  // faults of the simulated device
    // The arguments; "{port}" is the simulated device, "{dir}" the test's file directory.
    Lines Arguments;
    int ExitCode;
    Lines Sentences;        // the whole of standard output, in order
    std::string ErrorLine;  // standard error's first line; "": standard error stays empty
    bool NothingSent;       // the device must not have received a single frame
    bool HoldPort = false;  // another program has the port open
};

// Test names and failure messages show the case by its name.
void PrintTo(const CContractCase& c, std::ostream* os) {
    *os << c.Name;
}

const std::vector<std::string> kGoodFlash{"--port", "{port}", "--hex", "{dir}/good.hex"};
const std::vector<std::string> kFpgaFlash{"--port", "{port}",         "--hex",  "{dir}/good.hex",
                                          "--algo", "{dir}/algo.vme", "--data", "{dir}/data.vme"};

Lines With(const Lines& base, const Lines& extra) {
    return Concat({base, extra});
}

void NoFaults(CDeviceConfig&) {}

const CContractCase kContractCases[] = {
    {"McuFlashed", NoFaults, kGoodFlash, 0, Concat({kLoaded, kMcuRun, kVerified}), "", false},
    {"McuAndFpgaFlashed", NoFaults, kFpgaFlash, 0,
     Concat({kFpgaLoaded, kMcuRun, kVerified, kStreaming, kFpgaDone}), "", false},
    {"OtherBaudRate", NoFaults, With(kGoodFlash, {"--baud", "115200"}), 0,
     Concat({kLoaded, kMcuRun, kVerified}), "", false},
    // What was asked for is done once RUN_APPLICATION has gone out, even when the started
    // application asks for FPGA data at once and no FPGA files were given.
    {"McuFlashedApplicationAsksAtOnce", [](CDeviceConfig& c) { c.AppStartDelayMs = 0; }, kGoodFlash,
     0, Concat({kLoaded, kMcuRun, kVerified}), "", false},
    {"VerificationFails", [](CDeviceConfig& c) { c.ReadCrcXor = 0x0101; }, kGoodFlash, 1,
     Concat({kLoaded, kMcuRun, {"MCU verification failed"}}), "", false},
    {"SilentDevice", [](CDeviceConfig& c) { c.SilentFirst[0x01] = kAlways; }, kGoodFlash, 1,
     Concat({kLoaded, kConnecting, kNoResponse}), "", false},
    {"NoAnswerWhileProgramming", [](CDeviceConfig& c) { c.SilentFirst[0x03] = kAlways; },
     kGoodFlash, 1, Concat({kLoaded, kConnecting, kConnected, kProgramming, kNoResponse}), "",
     false},
    {"DeviceReportsFpgaError",
     [](CDeviceConfig& c) {
         c.FpgaError = CFpgaErrorFault{0xFE, 2};
     },
     kFpgaFlash, 1,
     Concat({kFpgaLoaded, kMcuRun, kVerified, kStreaming, {"Receive error FPGA, code=-2"}}), "",
     false},
    {"DeviceRejectsServedData",
     [](CDeviceConfig& c) { c.DataFile = std::vector<std::uint8_t>(2500, 0x11); }, kFpgaFlash, 1,
     Concat({kFpgaLoaded, kMcuRun, kVerified, kStreaming, {"Receive error FPGA, code=2"}}), "",
     false},
    {"FpgaTimeOut", [](CDeviceConfig& c) { c.PullFpgaFiles = false; },
     With(kFpgaFlash, {"--fpga-timeout", "1"}), 1,
     Concat({kFpgaLoaded,
             kMcuRun,
             kVerified,
             kStreaming,
             {"No FPGA data request from the device for 1 second. Operation failed"}}),
     "", false},

    // Input files: refused before the port is opened.
    {"MissingHex",
     NoFaults,
     {"--port", "{port}", "--hex", "{dir}/missing.hex"},
     2,
     {},
     "varnel-flash: MCU file {dir}/missing.hex: No such file or directory",
     true},
    {"EmptyHex",
     NoFaults,
     {"--port", "{port}", "--hex", "{dir}/empty.hex"},
     2,
     {},
     "varnel-flash: MCU file {dir}/empty.hex: file is empty",
     true},
    {"HexIsADirectory",
     NoFaults,
     {"--port", "{port}", "--hex", "{dir}"},
     2,
     {},
     "varnel-flash: MCU file {dir}: Is a directory",
     true},
    {"HexRefusedByTheLoader",
     NoFaults,
     {"--port", "{port}", "--hex", "{dir}/rejected.hex"},
     2,
     {"MCU file loading failed", "line 2: does not begin with ':'"},
     "varnel-flash: MCU file {dir}/rejected.hex: line 2: does not begin with ':'",
     true},
    {"HexOfBlankLines",
     NoFaults,
     {"--port", "{port}", "--hex", "{dir}/blank.hex"},
     2,
     {"MCU file loading failed", "no end-of-file record: the file holds no record"},
     "varnel-flash: MCU file {dir}/blank.hex: no end-of-file record: the file holds no record",
     true},
    {"HexWithDataOutsideTheFlash",
     NoFaults,
     {"--port", "{port}", "--hex", "{dir}/outside.hex"},
     2,
     {"MCU file loading failed", "no data for the device's flash, file rejected"},
     "varnel-flash: MCU file {dir}/outside.hex: no data for the device's flash, file rejected",
     true},
    {"HexIsAFifo",
     NoFaults,
     {"--port", "{port}", "--hex", "{dir}/fifo.hex"},
     2,
     {},
     "varnel-flash: MCU file {dir}/fifo.hex: not a regular file",
     true},
    {"DataFileIsAFifo",
     NoFaults,
     {"--port", "{port}", "--hex", "{dir}/good.hex", "--algo", "{dir}/algo.vme", "--data",
      "{dir}/fifo.hex"},
     2,
     {},
     "varnel-flash: FPGA data file {dir}/fifo.hex: not a regular file",
     true},
    {"EmptyDataFile",
     NoFaults,
     {"--port", "{port}", "--hex", "{dir}/good.hex", "--algo", "{dir}/algo.vme", "--data",
      "{dir}/empty.vme"},
     2,
     {},
     "varnel-flash: FPGA data file {dir}/empty.vme: file is empty",
     true},
    // Past what a device's request can reach: refused before anything is sent.
    {"AlgoFileTooLarge",
     NoFaults,
     {"--port", "{port}", "--hex", "{dir}/good.hex", "--algo", "{dir}/huge.vme", "--data",
      "{dir}/data.vme"},
     2,
     {},
     "varnel-flash: FPGA algo file {dir}/huge.vme: file too large: 3221225472 bytes, at most "
     "2147483647 can be served",
     true},
    {"MissingAlgoFile",
     NoFaults,
     {"--port", "{port}", "--hex", "{dir}/good.hex", "--algo", "{dir}/none.vme", "--data",
      "{dir}/data.vme"},
     2,
     {},
     "varnel-flash: FPGA algo file {dir}/none.vme: No such file or directory",
     true},
    // The trace cannot be written, but the update can: it goes on, and the user is told once.
    {"TraceFileFull", NoFaults, With(kGoodFlash, {"--trace", "/dev/full"}), 0,
     Concat({kLoaded, kMcuRun, kVerified}),
     "varnel-flash: trace file /dev/full: No space left on device", false},
    {"TraceFileCannotBeCreated",
     NoFaults,
     With(kGoodFlash, {"--trace", "{dir}/no-such-dir/trace.txt"}),
     2,
     {},
     "varnel-flash: trace file {dir}/no-such-dir/trace.txt: No such file or directory",
     true},

    // Usage.
    {"AlgoWithoutData",
     NoFaults,
     With(kGoodFlash, {"--algo", "{dir}/algo.vme"}),
     2,
     {},
     "--algo requires --data",
     true},
    {"BaudNotInTheTable",
     NoFaults,
     With(kGoodFlash, {"--baud", "100000"}),
     2,
     {},
     "--baud: 100000 not in {9600,19200,38400,57600,115200,230400,460800}",
     true},
    {"PortWithoutHex",
     NoFaults,
     {"--port", "{port}"},
     2,
     {},
     "--port requires --hex (or --bundle)",
     true},
    {"EmptyBaud",
     NoFaults,
     With(kGoodFlash, {"--baud", ""}),
     2,
     {},
     "--baud: '' is not one of 9600, 19200, 38400, 57600, 115200, 230400, 460800",
     true},
    {"TimeoutNotANumber",
     NoFaults,
     With(kGoodFlash, {"--fpga-timeout", "nan"}),
     2,
     {},
     "--fpga-timeout: Value nan not in range 0.1 to 86400 (seconds)",
     true},
    {"NoMode",
     NoFaults,
     {"--hex", "{dir}/good.hex"},
     2,
     {},
     "one of --port, --list-ports, --simulate or --doctor is required",
     true},
    {"BaudWithAFraction",
     NoFaults,
     With(kGoodFlash, {"--baud", "9600.0"}),
     2,
     {},
     "--baud: '9600.0' is not one of 9600, 19200, 38400, 57600, 115200, 230400, 460800",
     true},
    // A --port whose PATH is missing, even when more options follow it.
    {"SecondPortWithoutItsPath",
     NoFaults,
     {"--port", "{port}", "--port", "--hex", "{dir}/good.hex"},
     2,
     {},
     "--port: 1 required PORT missing",
     true},
    {"PortWithSimulate",
     NoFaults,
     {"--simulate", "--port", "{port}"},
     2,
     {},
     "--port excludes --simulate",
     true},
    {"EmptyPort",
     NoFaults,
     {"--port", "", "--hex", "{dir}/good.hex"},
     2,
     {},
     "--port: the PATH is empty",
     true},
    {"FpgaTimeoutWithoutFpgaFiles",
     NoFaults,
     With(kGoodFlash, {"--fpga-timeout", "5"}),
     2,
     {},
     "--fpga-timeout requires --algo",
     true},

    // Ports: every failure names the port.
    {"PortMissing",
     NoFaults,
     {"--port", "{dir}/ttyNone", "--hex", "{dir}/good.hex"},
     3,
     {kLoaded},
     "varnel-flash: Unable to open COM port {dir}/ttyNone: No such file or directory \u2014 "
     "--list-ports shows the serial ports found",
     true},
    {"PortNotASerialDevice",
     NoFaults,
     {"--port", "{dir}/data.vme", "--hex", "{dir}/good.hex"},
     3,
     {kLoaded},
     "varnel-flash: Error setting the COM port! {dir}/data.vme is not a serial device",
     true},
    {"PortIsDevNull",
     NoFaults,
     {"--port", "/dev/null", "--hex", "{dir}/good.hex"},
     3,
     {kLoaded},
     "varnel-flash: Error setting the COM port! /dev/null is not a serial device",
     true},
    {"PortBusy",
     NoFaults,
     kGoodFlash,
     3,
     {kLoaded},
     "varnel-flash: Unable to open COM port {port}: Device or resource busy \u2014 another "
     "program has the port open",
     true,
     true},
};

class CliContract : public CliFixture, public ::testing::WithParamInterface<CContractCase> {};

TEST_P(CliContract, ExitCodeSentencesAndErrors) {
    const CContractCase& c = GetParam();
    Files.Write("empty.hex", std::string());
    Files.Write("empty.vme", std::string());
    Files.Write("rejected.hex", ":020000041D00DD\nnot a record\n:00000001FF\n");
    Files.Write("blank.hex", "\n  \n\t\r\n");
    // Data at 0x1FC00000, the boot flash: never part of what the device verifies.
    Files.Write("outside.hex",
                ":020000041FC01B\n:10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n");
    const std::string fifo = Expand("{dir}/fifo.hex", Files);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // 3 GiB without a byte on the disk.
    ASSERT_EQ(truncate(Files.Write("huge.vme", std::string()).c_str(), 3LL << 30), 0);
    c.Device(Config);
    StartDevice();

    int holder = -1;
    if (c.HoldPort) {
        holder = open(Device->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    const auto expand = [&](std::string text) {
        for (std::size_t at; (at = text.find("{port}")) != std::string::npos;) {
            text.replace(at, 6, Device->SlavePath());
        }
        return Expand(text, Files);
    };
    Lines arguments;
    for (const std::string& argument : c.Arguments) {
        arguments.push_back(expand(argument));
    }
    const CFlashRun run = RunFlash(arguments);
    if (holder >= 0) {
        close(holder);
    }

    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
    EXPECT_EQ(run.OutLines(), c.Sentences);
    if (c.ErrorLine.empty()) {
        // A pipe gets no progress bar, and a run without trouble has nothing else to say there.
        EXPECT_EQ(run.Err, "");
    } else {
        const Lines errorLines = SplitLines(run.Err);
        ASSERT_FALSE(errorLines.empty());
        EXPECT_EQ(errorLines.front(), expand(c.ErrorLine));
        if (c.ExitCode == 0) {
            EXPECT_EQ(errorLines.size(), 1u) << run.Err;  // said once
        }
    }
    if (c.NothingSent) {
        EXPECT_TRUE(Device->ReceivedFrames().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliContract, ::testing::ValuesIn(kContractCases),
                         [](const ::testing::TestParamInfo<CContractCase>& info) {
                             return std::string(info.param.Name);
                         });

using CliRun = CliFixture;

TEST_F(CliRun, FlashHoldsTheImageAndTheDeviceHeardEveryStep) {
    StartDevice();
    const CFlashRun run = RunFlash(FlashArguments({}));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(Device->FlashBytes(0x9D000000, CCliFiles::kImageSize), CCliFiles::ImageBytes());
    ASSERT_TRUE(Device->WaitForApplication(milliseconds(2000)));  // RUN_APPLICATION arrived
}

TEST_F(CliRun, SilentDeviceEndsWithinASecondOfTheLastTransmissionsFailure) {
    Config.SilentFirst[0x01] = kAlways;
    StartDevice();
    const CFlashRun run = RunFlash(FlashArguments({}));
    ASSERT_EQ(run.ExitCode, 1);

    const auto frames = Device->ReceivedFrames();
    ASSERT_EQ(frames.size(), 4u);  // READ_BOOT_INFO and its three retransmissions
    // The engine reports the failure a couple of loop turns (about 50 ms) after the last write;
    // the program must be gone within about a second of that (wide margin for a busy machine).
    const auto afterLast = std::chrono::duration_cast<milliseconds>(run.Ended - frames.back().Time);
    EXPECT_LE(afterLast.count(), 50 + 1000 + 700);
}

TEST_F(CliRun, TraceFileHoldsTheDiagnosticLinesInOrder) {
    StartDevice();
    const std::string trace = Files.PathOf("trace.txt");
    const CFlashRun run = RunFlash(FlashArguments({"--baud", "57600", "--trace", trace}));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;

    const Lines lines = SplitLines(ReadTextFile(trace));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "---------- Standard output to log file.------------");
    const Lines expectedInOrder{
        "[LoadHexFile_FW] file HEX ready",
        "[SerialLink] opened " + Device->SlavePath() + " at 57600 bit/s",
        "[OnReceiveResponse] <--- READ_BOOT_INFO",
        "[OnReceiveResponse] <--- ERASE_FLASH",
        "[OnReceiveResponse] <--- PROGRAM_FLASH",
        "[OnReceiveResponse] <--- READ_CRC",
    };
    auto from = lines.begin();
    for (const std::string& expected : expectedInOrder) {
        from = std::find(from, lines.end(), expected);
        ASSERT_NE(from, lines.end()) << "missing or out of order: " << expected;
    }
    // A run that succeeded closes its trace too, after the last answer.
    EXPECT_EQ(lines.back().rfind("[varnel-flash] result: succeeded, exit code 0, 1024 bytes "
                                 "written, CRC 0x",
                                 0),
              0u)
        << lines.back();
    // The trace stays out of standard output.
    EXPECT_EQ(run.OutLines(), Concat({kLoaded, kMcuRun, kVerified}));
}

// A folder (one that exists, or a path ending in '/') gets one file per port whatever the number
// of ports: a station's script reads its traces in the same place with one unit or with several.
TEST_F(CliRun, TraceFolderGetsOneFilePerPortAlsoWithOnePort) {
    StartDevice();
    const std::string name = std::filesystem::path(Device->SlavePath()).filename().string();
    const std::string existing = Files.PathOf("traces");
    std::filesystem::create_directory(existing);
    const struct {
        Lines Arguments;
        std::string TraceFile;
    } cases[] = {
        {FlashArguments({"--trace", existing}), existing + "/" + name + ".log"},
        {FlashArguments({"--trace", Files.PathOf("new/")}), Files.PathOf("new/" + name + ".log")},
        {{"--simulate", "--trace", Files.PathOf("simulated/")},
         Files.PathOf("simulated/simulated.log")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.TraceFile);
        // varnel-flash ends once RUN_APPLICATION is written; the device takes it off the line a
        // moment later. Reset only after that, or the application starts after the reset.
        EXPECT_TRUE(Device->WaitUntil(
            [&] { return Device->ReceivedFrames().empty() || Device->ApplicationRunning(); },
            std::chrono::seconds(2)));
        Device->ResetToBootloader();
        const CFlashRun run = RunFlash(c.Arguments);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        // varnel-flash is done once RUN_APPLICATION is written; the device may read it later. The
        // next case resets it only after that, or the late start would leave it deaf.
        if (c.Arguments.front() != "--simulate") {
            EXPECT_TRUE(Device->WaitForApplication(milliseconds(2000)));
        }
        const Lines lines = SplitLines(ReadTextFile(c.TraceFile));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "---------- Standard output to log file.------------");
        EXPECT_NE(std::find(lines.begin(), lines.end(), "[OnReceiveResponse] <--- READ_CRC"),
                  lines.end());
    }
}

// Configuration words the flash does not hold (0x1FC00000) load as the rules say, left out, and
// the user is told once on standard error: how many bytes and where.
TEST_F(CliRun, DataOutsideTheFlashIsSaidOnceAsAHint) {
    StartDevice();
    std::string text = ReadTextFile(Files.GoodHex());
    text.replace(text.find(":00000001FF"), std::string::npos,
                 ":020000041FC01B\n:0400000001020304F2\n:00000001FF\n");
    const std::string hex = Files.Write("config.hex", text);
    const CFlashRun run = RunFlash({"--port", Device->SlavePath(), "--hex", hex});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    const std::string hint = "varnel-flash: hint: MCU file " + hex +
                             ": 4 data bytes lie outside the device's flash and are left out: "
                             "0x1FC00000-0x1FC00003";
    EXPECT_EQ(SplitLines(run.Err), Lines{hint}) << run.Err;
}

TEST_F(CliRun, RefusedHexLeavesTheLoadersLineInTheTrace) {
    StartDevice();
    const std::string hex = Files.Write("bad.hex", ":020000041D00DD\nS1130000\n:00000001FF\n");
    const std::string trace = Files.PathOf("trace.txt");
    const CFlashRun run = RunFlash({"--port", Device->SlavePath(), "--hex", hex, "--trace", trace});
    EXPECT_EQ(run.ExitCode, 2);
    const std::string text = ReadTextFile(trace);
    EXPECT_NE(text.find("[LoadHexFile] line 2: does not begin with ':'"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("[SerialLink] opened"), std::string::npos);
    EXPECT_TRUE(Device->ReceivedFrames().empty());
    // The trace ends with how the run ended, by a documented failure name.
    const Lines lines = SplitLines(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("[varnel-flash] result: failed: input-file, exit code 2, ", 0), 0u)
        << text;
}

// The faults a copy, a download or a hand edit leaves in the firmware file (good.hex: an address
// record, 64 data records of 16 bytes, the end-of-file record): each is refused before the port
// is opened, with its line and reason on standard output after the dialog's sentence and on
// standard error, and the device hears nothing.
struct CDamagedHexCase {
    const char* Name;
    // Damages the lines of good.hex and gives the reason the loader must give.
    std::function<std::string(Lines&)> Damage;
};

void PrintTo(const CDamagedHexCase& c, std::ostream* os) {
    *os << c.Name;
}

// The checksum a record line's pairs add up to, as the reason words it for a wrong one.
std::string ChecksumReason(const std::string& record, int lineNumber) {
    unsigned sum = 0;
    for (std::size_t i = 1; i + 2 < record.size(); i += 2) {
        sum += static_cast<unsigned>(std::stoul(record.substr(i, 2), nullptr, 16));
    }
    char reason[96];
    std::snprintf(reason, sizeof reason, "line %d: record checksum %s, the record adds up to %02X",
                  lineNumber, record.substr(record.size() - 2).c_str(),
                  (0x100 - sum % 0x100) & 0xFF);
    return reason;
}

const CDamagedHexCase kDamagedHexCases[] = {
    {"OneDataDigitChanged",
     [](Lines& lines) {
         char& digit = lines[9][12];
         digit = digit == '7' ? '8' : '7';
         return ChecksumReason(lines[9], 10);
     }},
    {"LastThirdCutOff",
     [](Lines& lines) {
         lines.resize(lines.size() * 2 / 3);
         return "no end-of-file record: the file looks cut off after line " +
                std::to_string(lines.size());
     }},
    {"LetterGInADataField",
     [](Lines& lines) {
         lines[19][14] = 'G';
         return std::string("line 20: 'G' (column 15) is not a hexadecimal digit");
     }},
    {"ByteCountOneTooBig",
     [](Lines& lines) {
         lines[29].replace(1, 2, "11");
         return std::string("line 30: byte count 11 says 17 data bytes, the line holds 16");
     }},
    {"UnknownRecordType",
     [](Lines& lines) {
         lines.insert(lines.begin() + 4, ":00000006FA");
         return std::string("line 5: unknown record type 06");
     }},
    {"OddNumberOfDigits",
     [](Lines& lines) {
         lines[6].pop_back();
         return std::string(
             "line 7: an odd number of hexadecimal digits (41), a record is made of pairs");
     }},
    {"AddressRecordOfThreeBytes",
     [](Lines& lines) {
         lines[0] = ":030000041D0000DC";
         return std::string(
             "line 1: extended linear address record (type 04) with 3 bytes, it takes 2");
     }},
    {"OnlyAnEndOfFileRecord",
     [](Lines& lines) {
         lines = {":00000001FF"};
         return std::string("no data for the device's flash, file rejected");
     }},
};

class CliDamagedHex : public CliFixture, public ::testing::WithParamInterface<CDamagedHexCase> {};

TEST_P(CliDamagedHex, IsRefusedWithItsReasonAndNothingIsSent) {
    Lines lines = SplitLines(ReadTextFile(Files.GoodHex()));
    ASSERT_EQ(lines.size(), 66u);
    const std::string reason = GetParam().Damage(lines);
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    const std::string hex = Files.Write("damaged.hex", text);
    StartDevice();

    const CFlashRun run = RunFlash({"--port", Device->SlavePath(), "--hex", hex});
    EXPECT_EQ(run.ExitCode, 2) << run.Err;
    EXPECT_EQ(run.OutLines(), (Lines{"MCU file loading failed", reason}));
    const Lines errorLines = SplitLines(run.Err);
    ASSERT_FALSE(errorLines.empty());
    EXPECT_EQ(errorLines.front(), "varnel-flash: MCU file " + hex + ": " + reason);
    EXPECT_TRUE(Device->ReceivedFrames().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CliDamagedHex, ::testing::ValuesIn(kDamagedHexCases),
                         [](const ::testing::TestParamInfo<CDamagedHexCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST_F(CliRun, TerminalGetsAProgressBarThatNeverSharesALineWithASentence) {
    Config.ProgramDelayMs = 20;  // programming lasts long enough for several drawings
    StartDevice();
    const std::string hex = Files.Write(
        "big.hex", MakeIntelHex(CCliFiles::kImageAddress, SampleFirmwareBytes(8 * 1024)));
    const CFlashRun run =
        RunFlash({"--port", Device->SlavePath(), "--hex", hex}, EStandardError::Terminal);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Err.find("\rProgramming ["), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(" records"), std::string::npos);
    // Every drawing is wiped before the program goes on printing, and it ends wiped.
    EXPECT_EQ(run.Err.substr(run.Err.size() - 4), "\r\x1b[K");
    EXPECT_EQ(run.OutLines(), Concat({kLoaded, kMcuRun, kVerified}));
}

struct CSimulateCase {
    const char* Name;
    Lines Arguments;  // after --simulate; "{dir}" the test's file directory
    std::string LastSentence;
};

// Test names and failure messages show the case by its name.
void PrintTo(const CSimulateCase& c, std::ostream* os) {
    *os << c.Name;
}

class CliSimulate : public ::testing::TestWithParam<CSimulateCase> {};

TEST_P(CliSimulate, FlashesTheSimulatedDevice) {
    CCliFiles files;
    Lines arguments{"--simulate", "--trace", files.PathOf("trace.txt")};
    for (const std::string& argument : GetParam().Arguments) {
        arguments.push_back(Expand(argument, files));
    }
    const CFlashRun run = RunFlash(arguments);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    ASSERT_FALSE(run.OutLines().empty());
    EXPECT_EQ(run.OutLines().front(), "MCU file loaded successfully");
    EXPECT_EQ(run.OutLines().back(), GetParam().LastSentence);
    EXPECT_EQ(run.Err, "");
    // The device's path goes to the trace only.
    EXPECT_EQ(run.Out.find("/dev/"), std::string::npos);
    EXPECT_NE(ReadTextFile(files.PathOf("trace.txt")).find("simulated device on /dev/"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliSimulate,
    ::testing::Values(CSimulateCase{"BundledSample", {}, "MCU verification successfull"},
                      CSimulateCase{
                          "GivenHex", {"--hex", "{dir}/good.hex"}, "MCU verification successfull"},
                      CSimulateCase{"WithFpgaFiles",
                                    {"--algo", "{dir}/algo.vme", "--data", "{dir}/data.vme"},
                                    "FPGA programming completed"}),
    [](const ::testing::TestParamInfo<CSimulateCase>& info) {
        return std::string(info.param.Name);
    });

TEST(CliListPorts, PrintsTheDiscoveredTable) {
    const CFlashRun run = RunFlash({"--list-ports"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out, FormatPortList(ListPorts()));
}

// On a machine whose kernel console is a serial port (this one's is ttyS0): it is marked, and
// it is never COM1. Nothing is opened.
TEST(CliListPorts, MarksTheSystemConsoleAndNeverListsItFirst) {
    const CFlashRun run = RunFlash({"--list-ports"});
    ASSERT_EQ(run.ExitCode, 0);
    const Lines lines = SplitLines(run.Out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t path = line.find("/dev/");
        ASSERT_NE(path, std::string::npos) << line;
        const std::string device = line.substr(path, line.find(' ', path) - path);
        const bool marked = line.size() >= 9 && line.compare(line.size() - 9, 9, "  console") == 0;
        EXPECT_EQ(marked, ReadPortInfo(device).Console) << line;
        if (marked) {
            EXPECT_NE(line.rfind(" 0  COM1 ", 0), 0u) << line;
        }
    }
}

// --list-ports shows COM names beside the paths; on Linux --port takes the path, and says which.
TEST(CliPortNames, AComNameIsAnsweredWithThePathToGive) {
    CCliFiles files;
    const std::vector<CPortInfo> table = PortTable();
    for (const std::size_t number : {std::size_t{1}, std::size_t{2}, std::size_t{25}}) {
        const std::string com = "COM" + std::to_string(number);
        const CFlashRun run = RunFlash({"--port", com, "--hex", files.GoodHex()});
        EXPECT_EQ(run.ExitCode, 3) << run.Err;
        const std::string hint =
            table.size() >= number && !table[number - 1].Path.empty()
                ? "on Linux --port takes the device's path: --port " + table[number - 1].Path +
                      " (" + com + " in --list-ports)"
                : "on Linux --port takes the device's path, such as /dev/ttyUSB0; --list-ports "
                  "shows the serial ports found";
        EXPECT_EQ(run.Err, "varnel-flash: Unable to open COM port " + com +
                               ": No such file or directory \u2014 " + hint + "\n");
    }
}

TEST(CliHelp, ShowsTheUsageAndSucceeds) {
    const CFlashRun run = RunFlash({"--help"});
    EXPECT_EQ(run.ExitCode, 0);
    for (const char* option : {"--port", "--hex", "--algo", "--data", "--baud", "--trace",
                               "--fpga-timeout", "--list-ports", "--simulate"}) {
        EXPECT_NE(run.Out.find(option), std::string::npos) << option;
    }
}

}  // namespace
