// The stamps' values: what the option takes and refuses, and what the state file hands out
// across runs, failed units, processes sharing it and a crash between its write and the unit's
// first frame.
#include "runner/stamp_values.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "runner/exit_codes.h"
#include "runner/unit_runner.h"
#include "sim/sample_firmware_text.h"
#include "tests/files/files_test_support.h"

namespace {

// Stamps are parsed from option text, checked as a job, and then taken against a state file in a
// temporary directory of the test's own. Each take moves the state on, so a test tells what an
// earlier run left behind by taking again from the same path and comparing the text of what was
// given. The order of the takes therefore matters, and the expected numbers follow from every take
// before them. The tests on sharing and on the crash fork children that take from the same file,
// and judge them by what they leave on disk.
CStamp Stamp(const std::string& text) {
    std::string error;
    const auto stamp = ParseStamp(text, error);
    EXPECT_TRUE(stamp.has_value()) << text << ": " << error;
    return stamp.value_or(CStamp{});
}

// A file that does not exist yet reads as an empty string. The crash test relies on this when it
// polls for a state that its child has still to write.
std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The owner gets execute permission because the path goes into a command: stamp, which runs it as
// a program.
std::string WriteScript(const CTempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.Write(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// An incomplete take is recorded as a failure but does not stop the test. With nothing given the
// result is "", so the caller's comparison fails as well.
std::string TakeOne(const std::vector<CStamp>& stamps, const std::string& state) {
    const CStampTake take = TakeStampValues(stamps, state, {});
    EXPECT_TRUE(take.Complete()) << take.Failure;
    return take.Given.empty() ? "" : StampsText(take.Given);
}

// Refusals come at two stages. The rows parse well one by one and are refused by CheckStampJob,
// which sees the files, the other stamps and the state; the later strings are already refused by
// ParseStamp.
TEST(StampOption, RefusesWhatCannotBeStamped) {
    CTempDir dir;
    const std::string list = dir.Write("list", "12\n0x10000\n");
    const std::string text = dir.Write("names", "SN-1\nSN-TOO-LONG-FOR-IT\n");
    struct CRow {
        std::vector<std::string> Options;
        bool WithState;
        std::string Refusal;  // a part of the sentence
    };
    // The window's end is tried from both sides: a u8 at 0x9D500000 is the first byte outside, and
    // a u32le at 0x9D4FFFFE starts inside but its last byte is 0x9D500001. The u16le at 0x9D000000
    // also covers 0x9D000001, where the u8 wants to go. In the lists, 0x10000 is 65536, one above
    // what u16le holds, and the second name has 18 characters for 8 places.
    const std::vector<CRow> rows = {
        {{"0x9D500000,u8,counter:1"}, true, "not inside the flash window"},
        {{"0x9D4FFFFE,u32le,counter:1"}, true, "not inside the flash window"},
        {{"0xBD000000,u8,counter:1"}, true, "not inside the flash window"},
        {{"0x9D000000,u16le,counter:1", "0x9D000001,u8,counter:1"}, true, "overlap"},
        {{"0x9D000000,u16le,list:" + list}, true, "value 2 (u16le): 65536 does not fit u16le"},
        {{"0x9D000000,ascii:8,list:" + text}, true, "value 2 (ascii:8)"},
        {{"0x9D000000,u8,list:" + dir.PathOf("none")}, true, "cannot be read"},
        {{"0x9D000000,u8,counter:1"}, false, "needs --stamp-state"},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.Options[0]);
        std::vector<CStamp> stamps;
        // Stamp() reports an option that does not parse, so a row with a typing error fails here
        // and is not mistaken for the refusal it expects.
        for (const std::string& option : row.Options) {
            stamps.push_back(Stamp(option));
        }
        const std::optional<std::string> state =
            row.WithState ? std::optional<std::string>(dir.PathOf("state")) : std::nullopt;
        const std::string refusal = CheckStampJob(stamps, state);
        EXPECT_NE(refusal.find(row.Refusal), std::string::npos) << refusal;
        // rfind with position 0 can match only at the start, so this is a prefix test; a refusal
        // that starts with --stamp-state passes it too.
        EXPECT_EQ(refusal.rfind("--stamp", 0), 0u) << refusal;
    }
    // A start value is held against its format while parsing: counter:256 is refused for u8, whose
    // largest value is 255. A step of zero is refused here too, as it would give every unit the
    // same value.
    for (const char* bad :
         {"0x9D000000,u8", "9D000000,u8,counter:1", "0x9D000000,u24,counter:1",
          "0x9D000000,ascii:0,counter:1", "0x9D000000,u8,counter:256", "0x9D000000,u8,counter:1:0",
          "0x9D000000,u8,counter:-1", "0x9D000000,u8,file:x", "0x9D000000,u8,list:"}) {
        std::string error;
        EXPECT_FALSE(ParseStamp(bad, error).has_value()) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// The counter goes 1000, 1005, 1010, 1015 and so on, one step for each take that succeeds, while
// the list gives its next line. The unit that fails in the middle uses up 1010 and C, so the take
// after it must show 1015 and D.
TEST(StampState, RunsInARowCountOnAndAFailedUnitKeepsItsValue) {
    CTempDir dir;
    const std::string state = dir.PathOf("state");
    // The blank line after A gives no value, so the list holds four: A, B, C and D.
    const std::vector<CStamp> stamps = {
        Stamp("0x9D000100,u32le,counter:1000:5"),
        Stamp("0x9D000200,ascii:4,list:" + dir.Write("list", "A\n\nB\nC\nD\n"))};
    EXPECT_EQ(TakeOne(stamps, state), "0x9D000100=u32le:1000;0x9D000200=ascii:4:A");
    EXPECT_EQ(TakeOne(stamps, state), "0x9D000100=u32le:1005;0x9D000200=ascii:4:B");

    // A unit whose port does not open keeps what it was given.
    CUnitJob job;
    // 256 bytes fill offsets 0 to 0xFF of the flash, so the first stamp, at offset 0x100, lies
    // just behind the image.
    job.HexPath = dir.Write("fw.hex", MakeIntelHex(0x1D000000, SampleFirmwareBytes(256)));
    job.Stamps = stamps;
    job.StampStatePath = state;
    CChosenPort port;
    port.Port.Path = dir.PathOf("no-such-port");
    // The port failure is expected, so what the unit says about it is dropped.
    class CSilent : public CRunReporter {
        void Sentence(const std::string&) override {}
        void Error(const std::string&) override {}
    } reporter;
    // The values are taken before the port is opened, which is why a unit that never reached a
    // device still has them in its record.
    const CUnitRecord failed = RunUnit(job, port, reporter, {});
    EXPECT_EQ(failed.ExitCode, kExitPortFailed);
    EXPECT_EQ(StampsText(failed.Stamps), "0x9D000100=u32le:1010;0x9D000200=ascii:4:C");

    EXPECT_EQ(TakeOne(stamps, state), "0x9D000100=u32le:1015;0x9D000200=ascii:4:D");
    // The list has run out: nothing is handed out, the counter's value included.
    const CStampTake empty = TakeStampValues(stamps, state, {});
    // The counter comes first in the job and could have gone on, but one stamp without a value
    // holds back the whole take.
    EXPECT_NE(empty.Failure.find("has no value left (4 used)"), std::string::npos) << empty.Failure;
    EXPECT_TRUE(empty.Given.empty());
    // The refused take left the counter where it was, so 1020 is still the next value. Taking the
    // counter's stamp alone keeps the empty list out of the way.
    EXPECT_EQ(TakeOne({stamps[0]}, state), "0x9D000100=u32le:1020");
    // A start given again below the state's place does not go back.
    EXPECT_EQ(TakeOne({Stamp("0x9D000100,u32le,counter:0:5")}, state), "0x9D000100=u32le:1025");
}

// Starting again from the option's value would hand out numbers that earlier units already carry,
// so a state that cannot be read has to stop both the check and the take.
TEST(StampState, AnUnreadableStateIsRefusedRatherThanStartedAgain) {
    CTempDir dir;
    // The first line is a good one, which shows that a single bad line spoils the whole file and
    // that the message names that line.
    const std::string state = dir.Write("state", "counter 0x9D000100 next 10\ngarbage\n");
    const std::vector<CStamp> stamps = {Stamp("0x9D000100,u8,counter:1")};
    EXPECT_NE(CheckStampJob(stamps, state).find("--stamp-state " + state + ": line 2"),
              std::string::npos);
    const CStampTake take = TakeStampValues(stamps, state, {});
    EXPECT_FALSE(take.Complete());
    EXPECT_TRUE(take.Given.empty());
    // A counter whose next value no longer fits its format fails the unit.
    dir.Write("state", "counter 0x9D000100 next 256\n");
    // A counter in u8 arrives here after giving 255: the state then holds 256 as the next value.
    // The take must fail and not wrap round to 0.
    EXPECT_NE(TakeStampValues(stamps, state, {}).Failure.find("256 does not fit u8"),
              std::string::npos);
}

// The three failing programs cost the counter 7, 8 and 9, because its value is recorded before the
// program runs.
TEST(StampState, AProgramThatFailsOrPrintsNothingFailsTheUnitWhichKeepsTheCounter) {
    CTempDir dir;
    const std::string state = dir.PathOf("state");
    for (const auto& [body, reason] :
         {std::pair{"exit 3\n", "exited with 3"}, std::pair{"true\n", "printed nothing"},
          std::pair{"echo 300\n", "300 does not fit u8"}}) {
        // The counter stands before the program, so it has its value by the time the program
        // fails.
        const std::vector<CStamp> stamps = {
            Stamp("0x9D000100,u32le,counter:7"),
            Stamp("0x9D000200,u8,command:" + WriteScript(dir, "value.sh", body))};
        const CStampTake take = TakeStampValues(stamps, state, {});
        EXPECT_NE(take.Failure.find(reason), std::string::npos) << take.Failure;
        // Only the counter's value is there. Unlike a list that has run out, a failed program does
        // not take back what was given before it.
        ASSERT_EQ(take.Given.size(), 1u);
    }
    EXPECT_EQ(TakeOne({Stamp("0x9D000100,u32le,counter:7")}, state), "0x9D000100=u32le:10");
    // A job whose only stamp is a command needs no state file, so the refusal can come only from
    // starting the program. Its wording differs from that for a program which ran and exited with
    // an error.
    const CStampTake missing = TakeStampValues(
        {Stamp("0x9D000200,u8,command:" + dir.PathOf("no-such-program"))}, std::nullopt, {});
    EXPECT_NE(missing.Failure.find("cannot run it"), std::string::npos) << missing.Failure;
}

// Values taken in a child process, written one a line to a file of its own.
pid_t TakeInChild(const std::string& state, const std::string& out, int count) {
    // The parent gets the child's pid, or -1 when the fork fails; the caller checks for that.
    const pid_t child = fork();
    if (child == 0) {
        std::ofstream values(out);
        const std::vector<CStamp> stamps = {Stamp("0x9D000100,u32le,counter:1000")};
        // Two threads in each child make the state's locking hold between threads of one process
        // as well as between processes. A lock that belongs to the process as a whole would not
        // keep them apart.
        std::vector<std::thread> threads;
        std::mutex lock;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&] {
                // The count has to be even: 40 gives 20 takes to each of the two threads.
                for (int i = 0; i < count / 2; ++i) {
                    const CStampTake take = TakeStampValues(stamps, state, {});
                    // The mutex guards the output stream only. The take stands outside it, so the
                    // threads really compete for the state file.
                    std::lock_guard<std::mutex> guard(lock);
                    values << (take.Complete() ? take.Given[0].Value : "failed") << "\n";
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // _exit runs no destructors, so without this close the lines still in the stream's buffer
        // would be lost.
        values.close();
        _exit(0);
    }
    return child;
}

TEST(StampState, TwoProcessesSharingTheStateFileNeverShareAValue) {
    CTempDir dir;
    const std::string state = dir.PathOf("state");
    constexpr int kEach = 40;
    const pid_t first = TakeInChild(state, dir.PathOf("first"), kEach);
    const pid_t second = TakeInChild(state, dir.PathOf("second"), kEach);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    for (const pid_t child : {first, second}) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> values;
    for (const char* name : {"first", "second"}) {
        std::istringstream lines(ReadText(dir.PathOf(name)));
        std::string line;
        while (std::getline(lines, line)) {
            // A second "failed" line is reported here as well, since it repeats the first.
            EXPECT_TRUE(values.insert(line).second) << line << " handed out twice";
        }
    }
    EXPECT_EQ(values.size(), 2u * kEach);
    std::set<std::string> expected;
    // Two children with 40 takes each must give exactly 1000 to 1079. Equal sets rule out gaps as
    // well as repeats, whichever process got which number.
    for (int i = 0; i < 2 * kEach; ++i) {
        expected.insert(std::to_string(1000 + i));
    }
    EXPECT_EQ(values, expected);
}

TEST(StampState, ACrashAfterTheStatesWriteNeverRepeatsTheValue) {
    CTempDir dir;
    const std::string state = dir.PathOf("state");
    // The unit is held after the counter is taken, by its second stamp's program, and killed
    // there: before its first frame.
    const std::vector<CStamp> stamps = {
        Stamp("0x9D000100,u32le,counter:500"),
        Stamp("0x9D000200,u8,command:" + WriteScript(dir, "hang.sh", "sleep 30\n"))};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);  // the program it runs goes with it
        TakeStampValues(stamps, state, {});
        _exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // "next 501" in the file means that 500 has been taken and the state written. The deadline
    // keeps a child that never gets there from hanging the test.
    while (ReadText(state).find("next 501") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The negative pid addresses the child's process group. The child sets it up before it takes
    // values, so the group exists once the state shows 501, and the sleeping program is killed
    // with it.
    kill(-child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that had come to its end would have exited with 0; death by the signal proves that
    // it was still held in the take.
    EXPECT_TRUE(WIFSIGNALED(status));
    // A replacement cut short by a crash is left beside the state; it is never read.
    dir.Write("state.new", "counter 0x9D000100 ne");
    // Nobody can tell whether 500 reached a device, so it counts as used and the next unit gets
    // 501.
    EXPECT_EQ(TakeOne({stamps[0]}, state), "0x9D000100=u32le:501");
}

}  // namespace
