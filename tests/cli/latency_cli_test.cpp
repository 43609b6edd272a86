// What varnel-flash says about what stands in the way, with the real program as a child process:
// the hint when a USB-serial adapter holds the device's answers back (the simulator's 16 ms
// adapter on a pty, which refuses the program's low-latency request as any pty does), --doctor,
// and --set-latency where it does not apply.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <regex>

#include "sim/device_simulator.h"
#include "sim/sample_firmware_text.h"
#include "tests/cli/cli_files.h"
#include "tests/cli/flash_process.h"

namespace {

using Lines = std::vector<std::string>;
using json = nlohmann::json;

// Gives each test a fresh simulated device on its own pty whose answers are held back by a 16 ms
// adapter latency, and an 8 KiB image to flash. A failed ASSERT in SetUp keeps the test body from
// running, so the tests use Device without checking it.
class CliLatency : public ::testing::Test {
  protected:
    void SetUp() override {
        CDeviceConfig config;
        config.EraseDelayMs = 0;
        config.LineBaud = 460800;
        config.AdapterLatencyMs = 16;
        Device = std::make_unique<CDeviceSimulator>(config);
        ASSERT_TRUE(Device->StartOnPty()) << Device->LastError();
        // Enough blocks for the first exchanges to be judged.
        Hex = Files.Write("big.hex",
                          MakeIntelHex(CCliFiles::kImageAddress, SampleFirmwareBytes(8 * 1024)));
    }

    CCliFiles Files;
    std::unique_ptr<CDeviceSimulator> Device;
    std::string Hex;
};

// Runs a plain text update and looks for the hint in each place it could turn up: once on standard
// error, once in the trace, and nowhere on standard output.
TEST_F(CliLatency, HeldAnswersGetOneHintOnStandardErrorAndNoneAmongTheSentences) {
    const std::string trace = Files.PathOf("trace.txt");
    const CFlashRun run = RunFlash({"--port", Device->SlavePath(), "--hex", Hex, "--trace", trace});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const Lines errors = SplitLines(run.Err);
    // Exactly one line shows both that the hint is not repeated and that standard error holds
    // nothing else; it also makes errors[0] valid.
    ASSERT_EQ(errors.size(), 1u) << run.Err;
    EXPECT_EQ(errors[0].rfind("varnel-flash: hint: the device's answers come ", 0), 0u)
        << errors[0];
    EXPECT_NE(errors[0].find("latency timer"), std::string::npos);
    // A pty is no adapter: no FTDI timer to send the user to.
    EXPECT_NE(errors[0].find("yet this port is no serial adapter (it refused the low-latency "
                             "request: not a serial device), so there is no timer here to set"),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(errors[0].find("FTDI"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find("latency_timer"), std::string::npos) << errors[0];
    EXPECT_EQ(run.OutLines().back(), "MCU verification successfull");
    EXPECT_EQ(run.Out.find("hint"), std::string::npos);
    EXPECT_EQ(run.Out.find("latency"), std::string::npos);
    // The trace has the request's refusal at open and the hint, each once.
    const std::string text = ReadTextFile(trace);
    EXPECT_NE(text.find("[SerialLink] " + Device->SlavePath() +
                        ": low latency refused (not a serial device)"),
              std::string::npos)
        << text;
    const std::size_t hint = text.find("[SayLinkHint] slow-answers: the device's answers come ");
    ASSERT_NE(hint, std::string::npos);
    // Searching again from one character past the first match finds a second hint of any kind, not
    // just another slow-answers one.
    EXPECT_EQ(text.find("[SayLinkHint]", hint + 1), std::string::npos);
}

// Each output line is one JSON event, and their order is what places the hint: the flag follows
// the step events and is copied when the hint comes.
TEST_F(CliLatency, JsonTellsTheHintAsAnEventDuringProgramming) {
    const CFlashRun run = RunFlash({"--port", Device->SlavePath(), "--hex", Hex, "--json"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    std::vector<json> hints;
    bool programming = false;
    bool hintWhileProgramming = false;
    for (const std::string& line : run.OutLines()) {
        const json event = json::parse(line);
        if (event["event"] == "step") {
            // Set true by the programming step and false again by any other step, so a hint during
            // verifying would be seen as misplaced.
            programming = event["step"] == "programming";
        }
        if (event["event"] == "hint") {
            hints.push_back(event);
            hintWhileProgramming = programming;
        }
    }
    ASSERT_EQ(hints.size(), 1u) << run.Out;
    EXPECT_TRUE(hintWhileProgramming);
    const json& hint = hints[0];
    EXPECT_EQ(hint["kind"], "slow-answers");
    EXPECT_EQ(hint["port"], Device->SlavePath());
    EXPECT_GT(hint["answer_ms"].get<double>() - hint["line_ms"].get<double>(), 3.0);
    // Ten bits for a byte with its start and stop bit, divided by 460800 bit/s, is about 0.022 ms.
    EXPECT_LT(hint["line_ms"].get<double>(), 0.1);  // one byte at 460800 bit/s
    EXPECT_FALSE(hint.contains("timer_ms"));        // a pty shows no timer
    // Even with --json the hint also goes to standard error as text, after the port's name, and is
    // the only thing there.
    EXPECT_EQ(run.Err, "varnel-flash: " + Device->SlavePath() +
                           ": hint: " + hint["text"].get<std::string>() + "\n");
}

TEST(CliDoctor, FindsAMissingPortAndTellsTheFix) {
    const CFlashRun run = RunFlash({"--doctor", "--port", "/nonexistent/ttyUSB7"});
    EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
    const Lines lines = run.OutLines();
    // Four lines at least: the port's state, the problem, its fix and the closing count, so that
    // the indexes below are valid and the last line is a different one.
    ASSERT_GE(lines.size(), 4u) << run.Out;
    EXPECT_EQ(lines[0], "/nonexistent/ttyUSB7: not present");
    EXPECT_EQ(lines[1], "problem: /nonexistent/ttyUSB7 does not exist");
    EXPECT_EQ(lines[2].rfind("    fix: plug the adapter in", 0), 0u) << lines[2];
    EXPECT_NE(lines.back().find("found"), std::string::npos);
}

// A selector that matches no port is said as such: there is no port to plug in or cable.
TEST(CliDoctor, ASelectorThatMatchesNoPortIsSaidAsSuch) {
    const CFlashRun run = RunFlash({"--doctor", "--port", "serial:NO-SUCH-ADAPTER*"});
    EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
    const Lines lines = run.OutLines();
    ASSERT_EQ(lines.size(), 3u) << run.Out;
    EXPECT_EQ(lines[0], "problem: no port matches serial:NO-SUCH-ADAPTER* now");
    EXPECT_EQ(lines[1].rfind("    fix: plug the adapter in; 'varnel-flash --list-ports' shows", 0),
              0u)
        << lines[1];
    EXPECT_EQ(lines[2], "1 problem found");
    EXPECT_EQ(run.Out.find("does not exist"), std::string::npos) << run.Out;
}

// With no --port the outcome depends on the machine the test runs on, so both ends are accepted
// and only the pairing of last line and exit code is fixed.
TEST(CliDoctor, EndsWithTheCountAndExitsZeroOnlyWhenNothingWasFound) {
    const CFlashRun run = RunFlash({"--doctor"});
    ASSERT_FALSE(run.OutLines().empty()) << run.Err;
    const std::string last = run.OutLines().back();
    if (last == "nothing found that stands in the way of an update") {
        EXPECT_EQ(run.ExitCode, 0);
    } else {
        // regex_match has to cover the whole line, so "1 problem found" and "12 problems found"
        // pass and any text around them fails.
        EXPECT_TRUE(std::regex_match(last, std::regex("[0-9]+ problems? found"))) << last;
        EXPECT_EQ(run.ExitCode, 1);
    }
}

// One command line that must be refused as a usage error, with a piece of the message that tells
// which rule refused it.
struct CUsageCase {
    const char* Name;
    Lines Arguments;
    std::string ErrorPiece;
};

// Googletest finds this by argument-dependent lookup and prints the case's name in messages
// instead of the struct's bytes.
void PrintTo(const CUsageCase& c, std::ostream* os) {
    *os << c.Name;
}

class CliLatencyUsage : public ::testing::TestWithParam<CUsageCase> {};

// Nothing on standard output and exit code 2 show that the run stopped at its arguments; the ports
// named need not exist.
TEST_P(CliLatencyUsage, EndsWithExitTwoAndChangesNothing) {
    const CFlashRun run = RunFlash(GetParam().Arguments);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find(GetParam().ErrorPiece), std::string::npos) << run.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliLatencyUsage,
    ::testing::Values(
        CUsageCase{"SetLatencyOnLinuxSaysWhatToDoInstead",
                   {"--port", "/dev/ttyUSB0", "--set-latency", "1"},
                   "On Linux varnel-flash asks the driver for a 1 ms timer"},
        CUsageCase{"SetLatencyOutOfRange",
                   {"--port", "/dev/ttyUSB0", "--set-latency", "0"},
                   "--set-latency"},
        CUsageCase{"SetLatencyWithoutPort", {"--set-latency", "1"}, "--set-latency requires"},
        CUsageCase{"SetLatencyForTwoPorts",
                   {"--port", "/dev/ttyUSB0", "--port", "/dev/ttyUSB1", "--set-latency", "1"},
                   "takes exactly one --port"},
        CUsageCase{"DoctorWithAnUpdatesOption", {"--doctor", "--hex", "x.hex"}, "excludes"}),
    [](const ::testing::TestParamInfo<CUsageCase>& info) { return std::string(info.param.Name); });

}  // namespace
