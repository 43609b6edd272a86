// The station and the port selectors as a user runs them: the real varnel-flash as a child
// process, units as simulators whose links appear in a folder a glob names.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/unit_report.h"
#include "tests/cli/flash_process.h"
#include "tests/cli/station_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Files comes before Folder because Folder's initializer calls Files.Dir(). The glob takes only
// names that begin with "unit-", so a test can name a link in the same folder that the selector
// passes over.
struct CUnitFolder {
    CCliFiles Files;
    std::string Folder = Files.Dir() + "/units";
    CUnitFolder() { std::filesystem::create_directories(Folder); }
    std::string Link(const std::string& name) const { return Folder + "/" + name; }
    std::string Glob() const { return Folder + "/unit-*"; }
};

// Counts matches that do not overlap: each search resumes behind the last match. part must not be
// empty, since the search would then stay at the same place.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST(StationCli, WatchFlashesEveryUnitAndSigtermEndsWithTheSummary) {
    CUnitFolder bench;
    CPluggedUnit a(QuickUnitConfig(), bench.Link("unit-a"));
    ASSERT_TRUE(a.Plug());
    // The second unit is plugged once the station has flashed the first.
    std::unique_ptr<CPluggedUnit> b;
    // RunFlash holds this thread until the child process ends, so the second unit has to be
    // plugged from another thread. If the first unit's application is not running within 20 s, b
    // stays null and the check near the end reports it.
    std::thread plugger([&] {
        if (WaitUntil([&] { return a.Device().ApplicationRunning(); }, seconds(20))) {
            b = std::make_unique<CPluggedUnit>(QuickUnitConfig(), bench.Link("unit-b"));
            b->Plug();
        }
    });
    const std::string report = bench.Files.PathOf("report.csv");
    // The signal goes out once standard output holds two result rows. The two spaces on either
    // side of the word keep the closing summary out of the count, as it has "2 succeeded," with
    // single spaces.
    CSignalWhen term{SIGTERM, [](const std::string& out, const std::string&) {
                         return Count(out, "  succeeded  ") == 2;
                     }};
    const CFlashRun run = RunFlash(
        {"--port", bench.Glob(), "--hex", bench.Files.GoodHex(), "--watch", "--report", report},
        EStandardError::Pipe, seconds(60), term);
    // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the process. The join also makes b readable here.
    plugger.join();
    ASSERT_TRUE(run.Signalled) << run.Out << run.Err;
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_NE(run.Err.find("watching for units on " + bench.Glob()), std::string::npos) << run.Err;
    EXPECT_NE(run.Out.find(bench.Link("unit-a") + "  succeeded  "), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(bench.Link("unit-b") + "  succeeded  "), std::string::npos) << run.Out;
    const Lines lines = run.OutLines();
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 tests for a prefix, so the elapsed time that follows "in " may be
    // anything.
    EXPECT_EQ(lines.back().rfind("Station: 2 units, 2 succeeded, 0 failed, 0 interrupted in ", 0),
              0u)
        << run.Out;
    const Lines written = SplitLines(ReadTextFile(report));
    // The header and one line for each of the two units.
    ASSERT_EQ(written.size(), 3u) << ReadTextFile(report);
    EXPECT_EQ(written[0], CUnitReport::kHeader);
    EXPECT_TRUE(HoldsTheImage(a.Device()));
    ASSERT_TRUE(b);
    EXPECT_TRUE(HoldsTheImage(b->Device()));
}

TEST(StationCli, WatchWithJsonGivesEachUnitsEventsAndTheSessionResultLast) {
    CUnitFolder bench;
    CPluggedUnit a(QuickUnitConfig(), bench.Link("unit-a"));
    ASSERT_TRUE(a.Plug());
    // Interrupted as soon as the first unit event is printed. One signal lets the session end in
    // order, so the exit code is still 0 and the session result is still written.
    CSignalWhen interrupt{SIGINT, [](const std::string& out, const std::string&) {
                              return out.find("\"event\":\"unit\"") != std::string::npos;
                          }};
    const CFlashRun run =
        RunFlash({"--port", bench.Glob(), "--hex", bench.Files.GoodHex(), "--watch", "--json"},
                 EStandardError::Pipe, seconds(60), interrupt);
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    std::vector<json> events;
    for (const std::string& line : run.OutLines()) {
        // With exceptions turned off, a line that is not JSON parses to a discarded value. That is
        // no object, so the next check fails and prints the line.
        events.push_back(json::parse(line, nullptr, false));
        ASSERT_TRUE(events.back().is_object()) << line;
    }
    // At least four lines: watching, the unit's result, its unit event and the session's result.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front()["event"], "watching");
    const auto unit = std::find_if(events.begin(), events.end(),
                                   [](const json& e) { return e["event"] == "unit"; });
    ASSERT_NE(unit, events.end());
    EXPECT_EQ((*unit)["port"], bench.Link("unit-a"));
    EXPECT_EQ((*unit)["ok"], true);
    EXPECT_EQ((*unit)["failure"], "");
    EXPECT_TRUE((*unit)["hex_crc"].is_number());
    // The unit's own result line comes before its unit event.
    EXPECT_EQ((*(unit - 1))["event"], "result");
    EXPECT_EQ((*(unit - 1))["port"], bench.Link("unit-a"));
    // The unit's line and the session's line are both "result" events; the session's is told apart
    // by being last and by its counts of units.
    const json& last = events.back();
    EXPECT_EQ(last["event"], "result");
    EXPECT_EQ(last["units"], 1);
    EXPECT_EQ(last["succeeded"], 1);
    EXPECT_EQ(last["ok"], true);
}

// A file a unit would refuse ends the station before it watches, as it ends a run of one port:
// no unit plugged meanwhile is sent anything.
TEST(StationCli, WatchRefusesAFileAUnitWouldRefuseAtTheStart) {
    CUnitFolder bench;
    CPluggedUnit a(QuickUnitConfig(), bench.Link("unit-a"));
    ASSERT_TRUE(a.Plug());
    const struct {
        const char* Name;
        std::string Content;  // none: the file is missing
        std::string Error;
    } cases[] = {
        {"bad.hex", ":020000041D00DD\n:0400000001020304F0\n:00000001FF\n",
         "line 2: record checksum F0"},
        {"cut.hex", ":020000041D00DD\n:0400000001020304F2\n", "no end-of-file record"},
        {"missing.hex", {}, ""},
    };
    for (const auto& c : cases) {
        const std::string hex =
            c.Content.empty() ? bench.Files.PathOf(c.Name) : bench.Files.Write(c.Name, c.Content);
        // No signal is set up for this run: the station has to end by itself, although it was told
        // to watch and a matching unit is plugged.
        const CFlashRun run = RunFlash({"--port", bench.Glob(), "--hex", hex, "--watch"},
                                       EStandardError::Pipe, seconds(10));
        EXPECT_EQ(run.ExitCode, 2) << c.Name << run.Err;
        EXPECT_NE(run.Err.find("varnel-flash: MCU file " + hex + ": " + c.Error), std::string::npos)
            << run.Err;
        EXPECT_EQ(run.Err.find("watching"), std::string::npos) << run.Err;
    }
    // Checked once after the three runs, as the same unit stayed plugged through them all.
    EXPECT_TRUE(a.Device().ReceivedFrames().empty());
}

// The files are read when the station starts: a unit plugged after the HEX file changed on disk
// gets the firmware of the first, and the change is said once.
TEST(StationCli, WatchFlashesEveryUnitWithTheFilesReadAtTheStart) {
    CUnitFolder bench;
    // A copy under its own name, because the test overwrites it while the station runs; GoodHex
    // itself stays as it was.
    const std::string hex = bench.Files.Write("firmware.hex", ReadTextFile(bench.Files.GoodHex()));
    CPluggedUnit a(QuickUnitConfig(), bench.Link("unit-a"));
    ASSERT_TRUE(a.Plug());
    std::vector<std::unique_ptr<CPluggedUnit>> later;
    std::thread plugger([&] {
        // On a timeout nothing more is plugged. later stays empty, and the check of its size after
        // the join fails the test.
        if (!WaitUntil([&] { return a.Device().ApplicationRunning(); }, seconds(20))) {
            return;
        }
        // Other firmware, and then a file no unit would take.
        bench.Files.Write("firmware.hex", ":020000041D00DD\n:0400000001020304F2\n:00000001FF\n");
        // The pause gives the running station time to meet the first new content before the second
        // replaces it. The file thus changes twice, while the notice may be printed only once.
        std::this_thread::sleep_for(milliseconds(700));
        bench.Files.Write("firmware.hex", "garbage\n");
        for (const char* name : {"unit-b", "unit-c"}) {
            later.push_back(std::make_unique<CPluggedUnit>(QuickUnitConfig(), bench.Link(name)));
            later.back()->Plug();
        }
    });
    CSignalWhen term{SIGTERM, [](const std::string& out, const std::string&) {
                         return Count(out, "  succeeded  ") == 3;
                     }};
    const CFlashRun run = RunFlash({"--port", bench.Glob(), "--hex", hex, "--watch"},
                                   EStandardError::Pipe, seconds(60), term);
    plugger.join();
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    // Exactly one notice is expected, for two changes on disk and two units plugged after them.
    EXPECT_EQ(Count(run.Err, "MCU file " + hex +
                                 " changed on disk; this session keeps flashing "
                                 "the one read at its start"),
              1u)
        << run.Err;
    EXPECT_TRUE(HoldsTheImage(a.Device()));
    ASSERT_EQ(later.size(), 2u);
    for (const auto& unit : later) {
        EXPECT_TRUE(HoldsTheImage(unit->Device())) << unit->LinkPath();
    }
}

TEST(StationCli, WaitWaitsForAPortThatAppearsLater) {
    CUnitFolder bench;
    CPluggedUnit a(QuickUnitConfig(), bench.Link("unit-a"));
    // The unit exists from the start but has no link until Plug, so the glob matches nothing when
    // the run begins. Half a second later the link appears, well inside the 20 s allowed.
    std::thread plugger([&] {
        std::this_thread::sleep_for(milliseconds(500));
        a.Plug();
    });
    const CFlashRun run =
        RunFlash({"--port", bench.Glob(), "--hex", bench.Files.GoodHex(), "--wait", "20"});
    plugger.join();
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_NE(run.Err.find("waiting up to 20 s for a port matching " + bench.Glob()),
              std::string::npos)
        << run.Err;
    EXPECT_TRUE(HoldsTheImage(a.Device()));
}

// --wait with a port that never comes: what came is flashed, the missing one fails as a port not
// opened, and the run exits 3.
TEST(StationCli, WaitFlashesWhatCameAndFailsWhatDidNot) {
    CUnitFolder bench;
    // The absent port is given once as a plain path and once as a glob; both must end in the same
    // message and the same failure. The unit is made anew in each round, so an image left by the
    // first run can't satisfy the second.
    for (const std::string& never : {bench.Link("never"), bench.Folder + "/never-*"}) {
        CPluggedUnit a(QuickUnitConfig(), bench.Link("unit-a"));
        ASSERT_TRUE(a.Plug());
        const CFlashRun run = RunFlash({"--port", bench.Link("unit-a"), "--port", never, "--hex",
                                        bench.Files.GoodHex(), "--wait", "0.5"});
        EXPECT_EQ(run.ExitCode, 3) << run.Out << run.Err;
        EXPECT_NE(run.Err.find("no port matching " + never + " could be opened within 0.5 s"),
                  std::string::npos)
            << run.Err;
        // The summary table's rows.
        auto rowOf = [&](const std::string& port) {
            for (const std::string& line : run.OutLines()) {
                // The space after the port keeps a longer name with the same beginning from
                // matching. Without a matching row the result is an empty string, in which the
                // searches below find nothing.
                if (line.rfind(port + " ", 0) == 0) {
                    return line;
                }
            }
            return std::string();
        };
        EXPECT_NE(rowOf(bench.Link("unit-a")).find("  succeeded"), std::string::npos) << run.Out;
        EXPECT_NE(rowOf(never).find("  failed: port-not-opened"), std::string::npos) << run.Out;
        EXPECT_TRUE(HoldsTheImage(a.Device()));
    }
}

struct CNoMatchCase {
    const char* Name;
    Lines Extra;
    int ExitCode;
    std::string Error;  // a part of standard error
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in place
// of its raw bytes.
void PrintTo(const CNoMatchCase& c, std::ostream* os) {
    *os << c.Name;
}

class StationCliNoMatch : public ::testing::TestWithParam<CNoMatchCase> {};

TEST_P(StationCliNoMatch, FailsWithAPortFailureThatSaysWhat) {
    const CNoMatchCase& c = GetParam();
    CUnitFolder bench;
    Lines arguments{"--port", bench.Glob(), "--hex", bench.Files.GoodHex()};
    arguments.insert(arguments.end(), c.Extra.begin(), c.Extra.end());
    const auto start = std::chrono::steady_clock::now();
    const CFlashRun run = RunFlash(arguments);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
    EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(bench.Glob()), std::string::npos) << run.Err;
    // Bounds both cases: without --watch a selector that matches nothing must not keep the run
    // waiting, beyond the 0.3 s that the second case asks for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Selectors, StationCliNoMatch,
    ::testing::Values(CNoMatchCase{"AtOnce", {}, 3, "no port matches "},
                      CNoMatchCase{
                          "AfterTheWait", {"--wait", "0.3"}, 3, "could be opened within 0.3 s"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(StationCli, ReportWithoutWatchHasALinePerPort) {
    CUnitFolder bench;
    CPluggedUnit a(QuickUnitConfig(), bench.Link("unit-a"));
    CPluggedUnit b(QuickUnitConfig(), bench.Link("unit-b"));
    ASSERT_TRUE(a.Plug());
    ASSERT_TRUE(b.Plug());
    const std::string report = bench.Files.PathOf("report.csv");
    const CFlashRun run =
        RunFlash({"--port", bench.Glob(), "--hex", bench.Files.GoodHex(), "--report", report});
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    const auto rows = ReadReport(report);
    ASSERT_EQ(rows.size(), 3u) << ReadTextFile(report);
    // The two rows may come in either order. If row 1 is unit-a, row 2 is compared with unit-b;
    // otherwise row 1 itself must be unit-b.
    EXPECT_EQ(rows[1][1] == bench.Link("unit-a") ? rows[2][1] : rows[1][1], bench.Link("unit-b"));
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][3], "true");
    }
}

// No unit is plugged and f.hex is not created here: the expected messages are about the options
// themselves, and each run must exit with 2.
TEST(StationCli, MisusedOptionsAreRefused) {
    const struct {
        Lines Arguments;
        std::string Error;
    } cases[] = {
        {{"--watch", "--hex", "f.hex"}, "is required"},
        {{"--port", "usb:0403", "--hex", "f.hex"}, "usb: takes VID:PID"},
        {{"--port", "/dev/*/x", "--hex", "f.hex"}, "not its folders"},
        {{"--port", "x", "--hex", "f.hex", "--watch", "--wait", "3"}, "excludes"},
        {{"--simulate", "--watch"}, "excludes"},
        {{"--port", "x", "--hex", "f.hex", "--wait", "-1"}, "not in range"},
        {{"--port", "x", "--hex", "f.hex", "--wait", "abc"},
         "--wait: Value abc is not a number of seconds (0 to 86400)"},
    };
    for (const auto& c : cases) {
        const CFlashRun run = RunFlash(c.Arguments);
        EXPECT_EQ(run.ExitCode, 2) << c.Arguments.front();
        EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
    }
}

}  // namespace

namespace {

// The trace path given is the HEX file, which exists but is a regular file, so the refusal is
// about its kind and not about a missing path.
TEST(StationCli, WatchWantsAFolderForTheTraces) {
    CUnitFolder bench;
    const CFlashRun run = RunFlash({"--port", bench.Glob(), "--hex", bench.Files.GoodHex(),
                                    "--watch", "--trace", bench.Files.GoodHex()});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Err.find("not a folder"), std::string::npos) << run.Err;
}

}  // namespace
