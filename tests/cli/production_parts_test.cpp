// The pieces behind several ports and --json: JSON strings that always parse, where the trace
// files go, the overall exit code and the summary table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>

#include "cli/json_line.h"
#include "cli/json_reporter.h"
#include "cli/run_output.h"
#include "engine/updater.h"
#include "runner/exit_codes.h"
#include "runner/trace_output.h"

namespace {

std::vector<std::string> SplitText(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// How --json writes a string: escaped where JSON needs it, UTF-8 kept as it is, and bytes that are
// not UTF-8 (a device path can hold any byte) as U+FFFD, so that every line parses.
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

struct CJsonStringCase {
    const char* Name;
    std::string Text;
    std::string Quoted;  // as the line holds it
    std::string Read;    // as a JSON reader reads it back
};

void PrintTo(const CJsonStringCase& c, std::ostream* os) {
    *os << c.Name;
}

class JsonStringTest : public ::testing::TestWithParam<CJsonStringCase> {};

TEST_P(JsonStringTest, QuotesEscapesAndParsesBack) {
    const CJsonStringCase& c = GetParam();
    const std::string line = CJsonLine("sentence").AddString("text", c.Text).Text();
    EXPECT_EQ(line, "{\"event\":\"sentence\",\"text\":" + c.Quoted + "}");
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    EXPECT_TRUE(parsed["text"].is_string());
    EXPECT_EQ(parsed["text"], c.Read);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    ::testing::Values(
        CJsonStringCase{"Plain", "MCU erased", "\"MCU erased\"", "MCU erased"},
        CJsonStringCase{"QuoteAndBackslash", "a \"b\" \\c", "\"a \\\"b\\\" \\\\c\"", "a \"b\" \\c"},
        // DEL needs no escape in JSON: it stays as it is.
        CJsonStringCase{"ControlCharacters", std::string("t\tn\nr\rz\x01\x7f"),
                        "\"t\\tn\\nr\\rz\\u0001\x7f\"", std::string("t\tn\nr\rz\x01\x7f")},
        CJsonStringCase{"Utf8KeptAsItIs", "busy \xE2\x80\x94 another",
                        "\"busy \xE2\x80\x94 another\"", "busy \xE2\x80\x94 another"},
        CJsonStringCase{"StrayByteReplaced", "/dev/tty\xFF", "\"/dev/tty" + kReplacement + "\"",
                        "/dev/tty" + kReplacement},
        CJsonStringCase{"CutSequenceReplaced", "x\xE2\x80", "\"x" + kReplacement + "\"",
                        "x" + kReplacement},
        CJsonStringCase{"OverlongReplaced", "\xC0\xAF", "\"" + kReplacement + kReplacement + "\"",
                        kReplacement + kReplacement},
        CJsonStringCase{"SurrogateReplaced", "\xED\xA0\x80",
                        "\"" + kReplacement + kReplacement + kReplacement + "\"",
                        kReplacement + kReplacement + kReplacement}),
    [](const ::testing::TestParamInfo<CJsonStringCase>& info) {
        return std::string(info.param.Name);
    });

TEST(JsonLine, KeysInOrderAndEveryKindOfValue) {
    const std::string line = CJsonLine("result")
                                 .AddString("port", "/dev/ttyUSB0")
                                 .AddBool("ok", false)
                                 .AddInt("exit_code", 1)
                                 .AddFixed("seconds", 1.23456, 3)
                                 .AddObjects("ports", {})
                                 .Text();
    EXPECT_EQ(line,
              "{\"event\":\"result\",\"port\":\"/dev/ttyUSB0\",\"ok\":false,\"exit_code\":1,"
              "\"seconds\":1.235,\"ports\":[]}");
}

// A fixed number keeps its decimals, also inside the objects of an array (the overall result's
// ports): 41.200, not 41.2.
TEST(JsonLine, FixedNumbersKeepTheirDecimalsAtAnyDepth) {
    const std::string line =
        CJsonLine("result")
            .AddFixed("seconds", 41.2, 3)
            .AddObjects("ports",
                        {CJsonLine("result").AddFixed("seconds", 2.0, 3).AddInt("bytes", 0),
                         CJsonLine("hint").AddFixed("answer_ms", 0.5, 2)})
            .Text();
    EXPECT_EQ(line,
              "{\"event\":\"result\",\"seconds\":41.200,\"ports\":[{\"event\":\"result\","
              "\"seconds\":2.000,\"bytes\":0},{\"event\":\"hint\",\"answer_ms\":0.50}]}");
}

TEST(TraceFileNames, LastPathElementThePositionWhenTwoShareItAndNoDeviceName) {
    EXPECT_EQ(TraceFileNames({"/dev/ttyUSB0", "/dev/ttyACM1"}),
              (std::vector<std::string>{"ttyUSB0.log", "ttyACM1.log"}));
    EXPECT_EQ(TraceFileNames({"/dev/pts/3", "/tmp/a/3", "/dev/ttyS0"}),
              (std::vector<std::string>{"1-3.log", "2-3.log", "ttyS0.log"}));
    EXPECT_EQ(TraceFileNames({"COM3", "/dev/"}),
              (std::vector<std::string>{"COM3-trace.log", "port.log"}));
    // A COM port below COM10 is a device in every folder on Windows: its trace file must not be.
    EXPECT_EQ(TraceFileNames({"\\\\.\\COM5", "COM12"}),
              (std::vector<std::string>{"COM5-trace.log", "COM12.log"}));
}

// The progress of a part ends at its total, even when a reading of it comes after it was done (the
// loop reads the engine once more after the notification that ended the part).
TEST(JsonProgress, APartDoneStaysAtItsTotal) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
        CConsoleStreams streams(out, out);
        CJsonReporter reporter(streams, "/dev/ttyUSB0");
        CUpdateOutcome serving;
        serving.State = EUpdateState::Running;
        serving.Step = EUpdateStep::ServingFpga;
        reporter.OutcomeChanged(serving);
        const auto t0 = CRunReporter::Clock::now();
        auto served = [](EProgressFile file, std::int64_t done, std::int64_t total) {
            return CProgress{.Step = EProgressStep::ServingFpga,
                             .Done = done,
                             .Total = total,
                             .Unit = EProgressUnit::Bytes,
                             .File = file};
        };
        reporter.Progress(served(EProgressFile::Data, 1024, 2500), t0);
        reporter.PartDone(served(EProgressFile::Data, 2500, 2500));
        reporter.Progress(served(EProgressFile::Data, 2304, 2500), t0 + std::chrono::seconds(1));
        reporter.Progress(served(EProgressFile::Algo, 256, 700), t0 + std::chrono::seconds(2));
    }
    std::fclose(out);
    std::vector<std::pair<std::string, int>> progress;  // file, done
    for (const std::string& line : SplitText(std::string(buffer, size))) {
        const nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == "progress") {
            progress.emplace_back(event["file"], event["done"]);
        }
    }
    std::free(buffer);
    EXPECT_EQ(progress, (std::vector<std::pair<std::string, int>>{
                            {"data", 1024}, {"data", 2500}, {"algo", 256}}));
}

// --trace PATH: a file for one port; a folder (existing, or ending in '/') or several ports get a
// file per port in the folder, which is made.
TEST(TraceFilePaths, AFileForOnePortAFolderOtherwise) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() /
                         ("varnel-trace-paths-" + std::to_string(std::random_device()()));
    fs::create_directories(dir / "existing");
    const std::string base = dir.string();
    std::string reason;
    const struct {
        std::string Path;
        std::vector<std::string> Ports;
        std::vector<std::string> Files;
    } cases[] = {
        {base + "/one.log", {"/dev/ttyUSB0"}, {base + "/one.log"}},
        {base + "/existing", {"/dev/ttyUSB0"}, {base + "/existing/ttyUSB0.log"}},
        {base + "/made/", {"/dev/ttyUSB0"}, {base + "/made/ttyUSB0.log"}},
        {base + "/several",
         {"/dev/ttyUSB0", "/dev/ttyACM1"},
         {base + "/several/ttyUSB0.log", base + "/several/ttyACM1.log"}},
    };
    for (const auto& c : cases) {
        const auto files = TraceFilePaths(c.Path, c.Ports, reason);
        ASSERT_TRUE(files) << c.Path << ": " << reason;
        EXPECT_EQ(*files, c.Files);
    }
    EXPECT_TRUE(fs::is_directory(base + "/made"));
    EXPECT_TRUE(fs::is_directory(base + "/several"));
    EXPECT_FALSE(fs::exists(base + "/one.log"));  // a file is only named, not made

    // A folder cannot be made under a file.
    std::ofstream(base + "/plain") << "x";
    EXPECT_FALSE(TraceFilePaths(base + "/plain/", {"/dev/ttyUSB0"}, reason));
    EXPECT_FALSE(TraceFilePaths(base + "/plain/sub", {"/dev/a", "/dev/b"}, reason));
    EXPECT_FALSE(reason.empty());
    fs::remove_all(dir);
}

CUnitRecord ResultOf(const char* port, int exitCode,
                     EUpdateFailure failure = EUpdateFailure::None) {
    CUnitRecord result;
    result.Port = port;
    result.ExitCode = exitCode;
    result.Outcome.State = exitCode == 0 ? EUpdateState::Succeeded : EUpdateState::Failed;
    result.Outcome.Failure = failure;
    return result;
}

struct COverallCase {
    const char* Name;
    std::vector<int> Codes;
    int Overall;
};

void PrintTo(const COverallCase& c, std::ostream* os) {
    *os << c.Name;
}

class OverallExit : public ::testing::TestWithParam<COverallCase> {};

TEST_P(OverallExit, ZeroOnlyWhenEveryPortSucceeded) {
    std::vector<CUnitRecord> results;
    for (int code : GetParam().Codes) {
        results.push_back(ResultOf("p", code));
    }
    EXPECT_EQ(OverallExitCode(results), GetParam().Overall);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverallExit,
    ::testing::Values(COverallCase{"AllSucceeded", {0, 0, 0}, kExitSuccess},
                      COverallCase{"OneDeviceFailed", {0, 1, 0}, kExitDeviceFailed},
                      COverallCase{"DeviceFailureOutranksAPort", {3, 1}, kExitDeviceFailed},
                      COverallCase{"OnlyAPortFailed", {0, 3}, kExitPortFailed},
                      COverallCase{"PortOutranksAFile", {2, 3}, kExitPortFailed},
                      COverallCase{"OnlyAFileFailed", {2, 0}, kExitUsage},
                      // An interrupted run ends as the signal says, whatever the ports did.
                      COverallCase{"InterruptedOutranksAll", {0, 1, 130, 3}, 130},
                      COverallCase{"Terminated", {143, 143}, 143}),
    [](const ::testing::TestParamInfo<COverallCase>& info) {
        return std::string(info.param.Name);
    });

TEST(SummaryTable, OneAlignedRowPerPortWithResultTimeAndBytes) {
    CUnitRecord flashed = ResultOf("/dev/ttyUSB0", 0);
    flashed.Elapsed = std::chrono::milliseconds(1234);
    flashed.BytesWritten = 65536;
    CUnitRecord current = ResultOf("/dev/ttyUSB10", 0);
    current.Outcome.FirmwareCurrent = true;
    current.Outcome.Step = EUpdateStep::StartingApplication;
    CUnitRecord silent = ResultOf("/dev/ttyACM0", 1, EUpdateFailure::NoResponse);
    silent.Elapsed = std::chrono::milliseconds(2050);

    EXPECT_EQ(DescribeResult(current), "already current");
    CUnitRecord matches = current;
    matches.Outcome.Step = EUpdateStep::CheckingFirmware;
    EXPECT_EQ(DescribeResult(matches), "matches the file");

    EXPECT_EQ(FormatSummaryTable({flashed, current, silent}),
              "Port           Result                    Time      Bytes\n"
              "/dev/ttyUSB0   succeeded               1.23 s      65536\n"
              "/dev/ttyUSB10  already current         0.00 s          0\n"
              "/dev/ttyACM0   failed: no-response     2.05 s          0\n");
}

}  // namespace
