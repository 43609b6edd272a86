// varnel-devsim's command line: the option parser, and the program itself on a pty.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "sim/devsim_options.h"
#include "tests/sim/sim_fixture.h"

namespace {
namespace {

// Tests the command line at two levels. Parse() puts a program name in front of the arguments and
// calls the option parser in this process; the result is Run, Exit or Error, with the settings in
// a CDevsimOptions and any text in message. CDevsimProcess starts the real program as a child with
// pipes on stdin and stdout. Its first output line is the pty's path, which a CTestHost opens to
// talk to the device, and the child then ends by a signal or by the closing of its stdin.
EParseResult Parse(std::vector<const char*> args, CDevsimOptions* options, std::string* message) {
    args.insert(args.begin(), "varnel-devsim");
    return ParseDevsimOptions(static_cast<int>(args.size()), args.data(), options, message);
}

TEST(DevsimOptions, SetsEveryKnob) {
    CDevsimOptions o;
    std::string message;
    // Faults on answers are written as command:times and then their own fields. A command may be a
    // name, a decimal or a hex number: boot-info is 0x01, erase 0x02. So 1:2:0:15 splits the first
    // two boot info answers with burst size 0 and a gap of 15 ms, and erase:1:700 delays one erase
    // answer by 700 ms. A second --silent adds to the first instead of replacing it.
    ASSERT_EQ(Parse({"--version",
                     "4.16",
                     "--erase-delay",
                     "7",
                     "--program-delay",
                     "3",
                     "--chunk-size",
                     "128",
                     "--line-rate",
                     "460800",
                     "--silent",
                     "boot-info:2",
                     "--silent",
                     "0x03:1",
                     "--late",
                     "erase:1:700",
                     "--duplicate",
                     "any:always",
                     "--corrupt-crc",
                     "4:1",
                     "--split",
                     "1:2:0:15",
                     "--garbage",
                     "2:1:00ff10",
                     "--wrong-read-crc",
                     "0x0101",
                     "--fpga-error",
                     "0x33:5",
                     "--oversize-request",
                     "2:1200",
                     "--unknown-type-request",
                     "3:q",
                     "--unplug-after",
                     "9",
                     "--adapter-latency",
                     "16",
                     "--noise",
                     "2e-5:7",
                     "--adapter-refuses-low-latency",
                     "--no-fpga",
                     "--port",
                     "/dev/ttyUSB0",
                     "--baud",
                     "115200",
                     "--dump-flash",
                     "/tmp/x.bin",
                     "--exit-on-stdin-eof"},
                    &o, &message),
              EParseResult::Run)
        << message;
    const auto& c = o.Config;
    EXPECT_EQ(c.VersionMajor, 4);
    EXPECT_EQ(c.VersionMinor, 16);
    EXPECT_EQ(c.EraseDelayMs, 7u);
    EXPECT_EQ(c.ProgramDelayMs, 3u);
    EXPECT_EQ(c.ChunkSize, 128);
    EXPECT_EQ(c.LineBaud, 460800u);
    EXPECT_EQ(c.SilentFirst.at(0x01), 2u);
    EXPECT_EQ(c.SilentFirst.at(0x03), 1u);
    EXPECT_EQ(c.LateAnswer.Command, 0x02);
    EXPECT_EQ(c.LateAnswer.DelayMs, 700u);
    EXPECT_EQ(c.DuplicateAnswer.Command, kAnyCommand);
    EXPECT_EQ(c.DuplicateAnswer.Times, kAlways);
    EXPECT_EQ(c.CorruptAnswerCrc.Command, 0x04);
    EXPECT_EQ(c.SplitAnswer.Times, 2u);
    EXPECT_EQ(c.SplitAnswer.BurstBytes, 0u);
    EXPECT_EQ(c.SplitAnswer.GapMs, 15u);
    EXPECT_EQ(c.GarbageBeforeAnswer.Bytes, (Bytes{0x00, 0xFF, 0x10}));
    EXPECT_EQ(c.ReadCrcXor, 0x0101);
    // The optional faults are asserted before use, since reading an empty optional through -> is
    // undefined.
    ASSERT_TRUE(c.FpgaError.has_value());
    EXPECT_EQ(c.FpgaError->Code, 0x33);
    EXPECT_EQ(c.FpgaError->AfterAnswers, 5u);
    ASSERT_TRUE(c.OversizeRequest.has_value());
    EXPECT_EQ(c.OversizeRequest->AtRequest, 2u);
    EXPECT_EQ(c.OversizeRequest->Count, 1200);
    ASSERT_TRUE(c.UnknownTypeRequest.has_value());
    EXPECT_EQ(c.UnknownTypeRequest->StreamType, 'q');
    EXPECT_EQ(c.UnplugAfterFrames, 9u);
    EXPECT_EQ(c.AdapterLatencyMs, 16u);
    EXPECT_DOUBLE_EQ(c.NoiseBitErrorRate, 2e-5);
    EXPECT_EQ(c.NoiseSeed, 7u);
    // These two come from switches without a value that turn a setting off.
    EXPECT_FALSE(c.AdapterTakesLowLatency);
    EXPECT_FALSE(c.PullFpgaFiles);
    EXPECT_EQ(o.Port, "/dev/ttyUSB0");
    EXPECT_EQ(o.Baud, 115200u);
    EXPECT_EQ(o.DumpFlashPath, "/tmp/x.bin");
    EXPECT_TRUE(o.ExitOnStdinEof);
}

TEST(DevsimOptions, FlashFromReadsAnIntelHexFileIntoTheInitialFlash) {
    const std::string dir = ::testing::TempDir();
    const std::string good = dir + "/varnel-devsim-flash.hex";
    // The temporary stream is destroyed at the end of this statement, which writes the file out
    // before the parser opens it. The text mixes CRLF and LF and has an empty line, all of which
    // must be accepted.
    std::ofstream(good) << ":020000041D00DD\r\n:0400100001020304E2\n\n:00000001FF\n";
    CDevsimOptions o;
    std::string message;
    ASSERT_EQ(Parse({"--flash-from", good.c_str(), "--reset-after", "250"}, &o, &message),
              EParseResult::Run)
        << message;
    // Each record becomes its binary bytes without the colon, checksum and end record included: 7
    // + 9 + 5 = 21 bytes.
    EXPECT_EQ(o.Config.InitialFlashRecords,
              (Bytes{0x02, 0x00, 0x00, 0x04, 0x1D, 0x00, 0xDD, 0x04, 0x00, 0x10, 0x00,
                     0x01, 0x02, 0x03, 0x04, 0xE2, 0x00, 0x00, 0x00, 0x01, 0xFF}));
    EXPECT_EQ(o.Config.ResetAfterMs, 250u);

    const std::string bad = dir + "/varnel-devsim-bad.hex";
    std::ofstream(bad) << ":020000041D00DD\n:0400100001020304E3\n";
    EXPECT_EQ(Parse({"--flash-from", bad.c_str()}, &o, &message), EParseResult::Error);
    EXPECT_NE(message.find("line 2"), std::string::npos) << message;
    std::ofstream(bad) << "not a record\n";
    EXPECT_EQ(Parse({"--flash-from", bad.c_str()}, &o, &message), EParseResult::Error);
    EXPECT_NE(message.find("line 1"), std::string::npos) << message;
}

TEST(DevsimOptions, RejectsMalformedValues) {
    // Among these are missing fields (--late without its delay), too many fields (--split with
    // five), and values out of range: 300 does not fit the version's byte, 70000 does not fit a
    // 16-bit count, and a bit error rate cannot be 1.5. --adapter-refuses-low-latency is refused
    // alone, though the test above accepts it together with --adapter-latency.
    const std::vector<std::vector<const char*>> cases = {
        {"--version", "4"},
        {"--version", "4.300"},
        {"--silent", "boot-info"},
        {"--silent", "nope:1"},
        {"--late", "1:1"},
        {"--garbage", "1:1:0g"},
        {"--split", "1:1:2:3:4"},
        {"--fpga-error", "0:1"},
        {"--corrupt-crc", "1:x"},
        {"--data", "/nonexistent"},
        {"--chunk-size", "70000"},
        {"--no-such-option"},
        {"--adapter-refuses-low-latency"},
        {"--noise", "often"},
        {"--noise", "1.5"},
        {"--noise", "1e-4:x"},
        {"--noise", "1e-4:1:2"},
    };
    for (const auto& args : cases) {
        // Fresh for each case, so that a message left by an earlier one cannot satisfy the check
        // below.
        CDevsimOptions o;
        std::string message;
        EXPECT_EQ(Parse(args, &o, &message), EParseResult::Error) << args[0] << " " << args.back();
        EXPECT_FALSE(message.empty());
    }
    CDevsimOptions o;
    std::string help;
    // Help is a normal end, not an error, and its text comes back in the message string.
    EXPECT_EQ(Parse({"--help"}, &o, &help), EParseResult::Exit);
    EXPECT_NE(help.find("--unplug-after"), std::string::npos);
    EXPECT_NE(help.find("--noise"), std::string::npos);
}

// varnel-devsim as a child process: its stdout (the pty path) and stdin are pipes.
class CDevsimProcess {
  public:
    // The parent keeps the read end of the child's stdout and the write end of its stdin. If a
    // pipe cannot be made, Pid stays -1 and FirstLine() returns an empty string, which the tests
    // check first.
    explicit CDevsimProcess(std::vector<std::string> args) {
        int out[2];
        int in[2];
        if (pipe(out) != 0 || pipe(in) != 0) {
            return;
        }
        Pid = fork();
        if (Pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            close(out[0]);
            close(out[1]);
            close(in[0]);
            // The child must not keep the write end of its own stdin: while any copy of it is
            // open, closing the parent's end would not give end of file.
            close(in[1]);
            std::vector<char*> argv;
            // The path goes in before the pointers are taken, because inserting moves the strings.
            // The pointers then stay valid until execv(), which needs the closing null pointer.
            args.insert(args.begin(), VARNEL_DEVSIM_PATH);
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv() fails. _exit() leaves without running the exit handlers or
            // flushing the buffers that the child inherited from the test program.
            _exit(127);
        }
        // With this copy closed, FirstLine() sees end of file if the child ends without printing,
        // instead of blocking.
        close(out[1]);
        close(in[0]);
        StdinPipe = in[1];
        StdoutPipe = fdopen(out[0], "r");
    }
    // Ends a child that a failed assertion left running. Waited keeps a process that was already
    // collected from being signalled, as its number may belong to another one by then.
    ~CDevsimProcess() {
        if (Pid > 0 && !Waited) {
            kill(Pid, SIGKILL);
            Wait();
        }
        if (StdoutPipe) {
            fclose(StdoutPipe);
        }
        CloseStdin();
    }
    // Blocks until the child prints a line or closes its stdout. An empty string means that no
    // line came.
    std::string FirstLine() {
        char line[256] = {};
        if (!StdoutPipe || !fgets(line, sizeof line, StdoutPipe)) {
            return {};
        }
        std::string text = line;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }
    void Signal(int signal) { kill(Pid, signal); }
    // May be called twice: the descriptor is set to -1 after closing, so the destructor does not
    // close it again.
    void CloseStdin() {
        if (StdinPipe >= 0) {
            close(StdinPipe);
            StdinPipe = -1;
        }
    }
    // Exit code, or -1 if it did not end within the time.
    int Wait(milliseconds timeout = milliseconds(5000)) {
        const auto deadline = Clock::now() + timeout;
        int status = 0;
        // WNOHANG makes waitpid() return 0 while the child still runs, so the deadline can be
        // looked at every 10 ms.
        while (waitpid(Pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                // Waited stays false here, so the caller may wait again, and otherwise the
                // destructor kills the child.
                return -1;
            }
            usleep(10000);
        }
        Waited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t Pid = -1;
    int StdinPipe = -1;
    FILE* StdoutPipe = nullptr;
    bool Waited = false;
};

TEST(DevsimProgram, ServesAPtyAndDumpsTheProgrammedFlash) {
    const std::string dump = ::testing::TempDir() + "devsim_dump.bin";
    // A dump left by an earlier run must not be taken for this one's.
    std::remove(dump.c_str());
    CDevsimProcess devsim({"--version", "2.3", "--erase-delay", "0", "--dump-flash", dump});
    const std::string path = devsim.FirstLine();
    ASSERT_FALSE(path.empty());
    CTestHost host(path);
    ASSERT_TRUE(host.IsOpen());
    host.Write(kReadBootInfoFrame);
    EXPECT_EQ(host.Read(kBootInfo23.size(), milliseconds(2000)), kBootInfo23);
    // The data contains 01, 04 and 10, the control values, so the escapes are tested through the
    // whole program too.
    const Bytes data{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x04, 0x10};
    host.Write(
        HostFrame(Concat({{0x03}, HexRecord(4, 0, {0x9D, 0x00}), HexRecord(0, 0x0100, data)})));
    EXPECT_EQ(host.Read(kProgramAnswer.size(), milliseconds(2000)), kProgramAnswer);

    devsim.Signal(SIGTERM);
    // Wait() gives -1 for a process killed by a signal, so 0 shows that the program caught SIGTERM
    // and ended normally.
    EXPECT_EQ(devsim.Wait(), 0);
    std::ifstream file(dump, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    const Bytes dumped((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The dump holds the programmed span alone: 7 bytes, though they were written at offset 0x0100
    // of the flash.
    EXPECT_EQ(dumped, data);
}

TEST(DevsimProgram, EndsWhenStdinClosesIfAsked) {
    CDevsimProcess devsim({"--exit-on-stdin-eof"});
    ASSERT_FALSE(devsim.FirstLine().empty());
    // Here the time-out is the expected result: -1 means the process is still running.
    EXPECT_EQ(devsim.Wait(milliseconds(300)), -1) << "it must keep serving while stdin is open";
    devsim.CloseStdin();
    EXPECT_EQ(devsim.Wait(), 0);
}

}  // namespace
}  // namespace
