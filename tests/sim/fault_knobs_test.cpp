// Each fault knob of the simulator, shown by its effect on the wire.
#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <thread>

#include "sim/crc16_bitwise.h"
#include "tests/sim/sim_fixture.h"

namespace {
namespace {

// Shows the simulator's fault settings by what a host sees on the wire. Each row of kCases has a
// Configure function, which sets a fault before the device starts, and a Check function, which
// then talks to the running device. One test body serves all rows, and the instantiation at the
// end makes a test of each, named after the row. Rows about the application's file transfer share
// ConfigureFpga(), and RunFpga() or ServeFpga() answers the device with the same file contents.
// Time limits are set a little below the configured delay to leave room for timer tolerance.
constexpr milliseconds kQuiet{200};
constexpr milliseconds kPatience{2000};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Configure gets the configuration before Start(), as later changes would come too late for the
// device; Check gets the running device and the host's end of the line.
struct FaultCase {
    const char* Name;
    std::function<void(CDeviceConfig&)> Configure;
    std::function<void(CDeviceSimulator&, CTestHost&)> Check;
};

// googletest finds this by the argument's type, so it has to stay in the namespace of FaultCase.
// Without it a failing test would print the parameter as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.Name;
}

class SimFaultKnobTest : public SimFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimFaultKnobTest, ShowsOnTheWire) {
    GetParam().Configure(Configuration);
    Start();
    GetParam().Check(*Device, *Host);
}

// The application's frames after RUN_APPLICATION, the host answering from these files.
CFpgaExchange RunFpga(CTestHost& host, const AnswerHook& hook = {}) {
    host.Write(kRunApplicationFrame);
    // The contents must equal those in ConfigureFpga(), or the device would end with a data
    // mismatch instead of showing the fault under test.
    return ServeFpga(host, Bytes(40, 0x11), Bytes(40, 0x22), hook, milliseconds(5000));
}

// 40 bytes in chunks of 16 are 16 + 16 + 8, so an undisturbed file takes three requests, at
// offsets 0, 16 and 32, and the short third answer ends it.
void ConfigureFpga(CDeviceConfig& c) {
    c.AppStartDelayMs = 0;
    c.ChunkSize = 16;
    c.DataFile = Bytes(40, 0x11);
    c.AlgoFile = Bytes(40, 0x22);
}

// Where a fault is set for one or two frames, several rows go on with another exchange, to show
// that the device behaves normally once the fault is used up. In the first row, frames 1 and 2
// stay unanswered and frame 3 is answered.
const std::vector<FaultCase> kCases = {
    {"silent for the first K frames of a command",
     [](CDeviceConfig& c) { c.SilentFirst[0x01] = 2; },
     [](CDeviceSimulator& device, CTestHost& host) {
         for (int i = 0; i < 2; ++i) {
             host.Write(kReadBootInfoFrame);
             EXPECT_TRUE(host.ReadFor(kQuiet).empty()) << "copy " << i;
         }
         host.Write(kReadBootInfoFrame);
         EXPECT_EQ(host.Read(kBootInfo23.size(), kPatience), kBootInfo23);
         EXPECT_EQ(device.Counters().SilencedFrames, 2u);
         // Silenced frames still count as received: three came in, two of them without an answer.
         EXPECT_EQ(device.ReceivedFrames().size(), 3u);
     }},
    {"silent for the first K frames of any command, counted together",
     [](CDeviceConfig& c) { c.SilentFirst[kAnyCommand] = 2; },
     [](CDeviceSimulator& device, CTestHost& host) {
         // One boot info and one erase use up the shared count of 2, so the next boot info is
         // answered. With a separate count per command it would be just the second of its kind and
         // stay silent.
         for (const Bytes& frame : {kReadBootInfoFrame, kEraseFlashFrame}) {
             host.Write(frame);
             EXPECT_TRUE(host.ReadFor(kQuiet).empty());
         }
         host.Write(kReadBootInfoFrame);
         EXPECT_EQ(host.Read(kBootInfo23.size(), kPatience), kBootInfo23);
         EXPECT_EQ(device.Counters().SilencedFrames, 2u);
     }},
    {"silent for every frame of every command",
     [](CDeviceConfig& c) { c.SilentFirst[kAnyCommand] = kAlways; },
     [](CDeviceSimulator& device, CTestHost& host) {
         for (const Bytes& frame : {kReadBootInfoFrame, kEraseFlashFrame, kReadBootInfoFrame}) {
             host.Write(frame);
             EXPECT_TRUE(host.ReadFor(kQuiet).empty());
         }
         EXPECT_EQ(device.Counters().SilencedFrames, 3u);
     }},
    {"late answer",
     [](CDeviceConfig& c) {
         c.LateAnswer.Command = 0x01;
         c.LateAnswer.Times = 1;
         c.LateAnswer.DelayMs = 300;
     },
     [](CDeviceSimulator&, CTestHost& host) {
         const auto start = Clock::now();
         host.Write(kReadBootInfoFrame);
         EXPECT_EQ(host.Read(kBootInfo23.size(), kPatience), kBootInfo23);
         // The answer is set to come 300 ms late; 20 ms are allowed for timing.
         EXPECT_GE(MsSince(start), 280.0);
         // Only the first answer was late.
         const auto again = Clock::now();
         host.Write(kReadBootInfoFrame);
         EXPECT_EQ(host.Read(kBootInfo23.size(), kPatience), kBootInfo23);
         // Below the 300 ms of the fault, so a second delayed answer would fail here.
         EXPECT_LT(MsSince(again), 250.0);
     }},
    {"duplicate answer",
     [](CDeviceConfig& c) {
         c.DuplicateAnswer.Command = 0x02;
         c.DuplicateAnswer.Times = 1;
     },
     [](CDeviceSimulator&, CTestHost& host) {
         host.Write(kEraseFlashFrame);
         // Asks for the length of two answers, and groups the bytes by the pauses between them, so
         // two answers run together would come back as one burst.
         const auto bursts = host.ReadBursts(2 * kEraseAnswer.size(), kPatience);
         ASSERT_EQ(bursts.size(), 2u);  // apart, so a host reads them separately
         EXPECT_EQ(bursts[0].Data, kEraseAnswer);
         EXPECT_EQ(bursts[1].Data, kEraseAnswer);
     }},
    {"corrupted answer CRC",
     [](CDeviceConfig& c) {
         c.CorruptAnswerCrc.Command = 0x01;
         c.CorruptAnswerCrc.Times = 1;
     },
     [](CDeviceSimulator&, CTestHost& host) {
         host.Write(kReadBootInfoFrame);
         // 0x6131 with every bit flipped: 0x9ECE.
         EXPECT_EQ(host.Read(8, kPatience),
                   (Bytes{0x01, 0x10, 0x01, 0x02, 0x03, 0xCE, 0x9E, 0x04}));
         // The fault was set for one answer, so this one has its proper CRC again.
         host.Write(kReadBootInfoFrame);
         EXPECT_EQ(host.Read(kBootInfo23.size(), kPatience), kBootInfo23);
     }},
    {"answer cut right after a DLE",
     [](CDeviceConfig& c) {
         c.SplitAnswer.Command = 0x01;
         c.SplitAnswer.Times = 1;
     },
     [](CDeviceSimulator&, CTestHost& host) {
         host.Write(kReadBootInfoFrame);
         // The cut falls between the DLE and the byte it escapes, which a receiver survives only
         // if it remembers the escape from one read to the next.
         const auto bursts = host.ReadBursts(kBootInfo23.size(), kPatience);
         ASSERT_EQ(bursts.size(), 2u);
         EXPECT_EQ(bursts[0].Data, (Bytes{0x01, 0x10}));
         EXPECT_EQ(bursts[1].Data, (Bytes{0x01, 0x02, 0x03, 0x31, 0x61, 0x04}));
     }},
    {"answer in bursts of 3 bytes",
     [](CDeviceConfig& c) {
         c.SplitAnswer.Times = kAlways;
         c.SplitAnswer.BurstBytes = 3;
     },
     [](CDeviceSimulator&, CTestHost& host) {
         host.Write(kReadBootInfoFrame);
         const auto bursts = host.ReadBursts(kBootInfo23.size(), kPatience);
         // 8 bytes in bursts of 3 are 3 + 3 + 2.
         ASSERT_EQ(bursts.size(), 3u);
         EXPECT_EQ(bursts[0].Data, (Bytes{0x01, 0x10, 0x01}));
         EXPECT_EQ(Concat({bursts[0].Data, bursts[1].Data, bursts[2].Data}), kBootInfo23);
     }},
    {"garbage before SOH",
     [](CDeviceConfig& c) {
         c.GarbageBeforeAnswer.Command = 0x02;
         c.GarbageBeforeAnswer.Times = 1;
         c.GarbageBeforeAnswer.Bytes = {0x00, 0xFF, 0x33};
     },
     [](CDeviceSimulator&, CTestHost& host) {
         host.Write(kEraseFlashFrame);
         // The garbage comes before the frame and is not part of it, so its 3 bytes are added to
         // the length to read.
         EXPECT_EQ(host.Read(3 + kEraseAnswer.size(), kPatience),
                   Concat({{0x00, 0xFF, 0x33}, kEraseAnswer}));
     }},
    {"wrong READ_CRC value", [](CDeviceConfig& c) { c.ReadCrcXor = 0x0101; },
     [](CDeviceSimulator&, CTestHost& host) {
         // Nothing was programmed, so the four bytes at the start of the flash are all 0xFF.
         const Bytes erased(4, 0xFF);
         const std::uint16_t crc = Crc16Bitwise(erased.data(), erased.size()) ^ 0x0101;
         host.Write(HostFrame(Concat({{0x04}, Le32(0x9D000000), Le32(4), {0, 0}})));
         // The wrong value sits in a frame whose own CRC is right, because HostFrame() computes it
         // over the altered payload. A host can notice it only by comparing the value with its
         // own.
         const Bytes expected =
             HostFrame({0x04, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)});
         EXPECT_EQ(host.Read(expected.size(), kPatience), expected);
     }},
    {"erase delay", [](CDeviceConfig& c) { c.EraseDelayMs = 250; },
     [](CDeviceSimulator&, CTestHost& host) {
         const auto start = Clock::now();
         host.Write(kEraseFlashFrame);
         EXPECT_EQ(host.Read(kEraseAnswer.size(), kPatience), kEraseAnswer);
         EXPECT_GE(MsSince(start), 230.0);
     }},
    {"per-block programming delay", [](CDeviceConfig& c) { c.ProgramDelayMs = 150; },
     [](CDeviceSimulator&, CTestHost& host) {
         const auto start = Clock::now();
         for (int block = 0; block < 2; ++block) {
             // A program frame without records is delayed as well. Two blocks of 150 ms must take
             // about 300 ms in all, so a delay applied just once would fail the limit of 280.
             host.Write(HostFrame({0x03}));
             EXPECT_EQ(host.Read(kProgramAnswer.size(), kPatience), kProgramAnswer);
         }
         EXPECT_GE(MsSince(start), 280.0);
     }},
    {"FPGA error code after N answers",
     [](CDeviceConfig& c) {
         ConfigureFpga(c);
         // Code 0x77, to be sent after 2 answers.
         c.FpgaError = CFpgaErrorFault{0x77, 2};
     },
     [](CDeviceSimulator& device, CTestHost& host) {
         const CFpgaExchange exchange = RunFpga(host);
         ASSERT_TRUE(exchange.Ended);
         ASSERT_EQ(exchange.DeviceFrames.size(), 3u);  // two requests answered, then the error
         EXPECT_EQ(exchange.DeviceFrames.back(), RawFrame({0x45, 0, 0, 0, 0, 0, 0x77, 0}));
         EXPECT_EQ(device.FpgaStatus().ErrorCode, 0x77);
     }},
    {"request for more than 990 bytes",
     [](CDeviceConfig& c) {
         ConfigureFpga(c);
         // The fields are the index of the request to change, the count to ask for and the stream
         // type, which is not used here.
         c.OversizeRequest = COddRequestFault{0, 1000, 0};
     },
     [](CDeviceSimulator&, CTestHost& host) {
         const CFpgaExchange exchange = RunFpga(host);
         ASSERT_TRUE(exchange.Ended);
         // Data file, offset 0, 1000 bytes (0x03E8).
         EXPECT_EQ(exchange.DeviceFrames[0],
                   (Bytes{0x44, 0, 0, 0, 0, 0x64, 0xE8, 0x03, 0x6E, 0x17}));
         // The 40 bytes served do not end the stream: an ordinary request follows them.
         ASSERT_GE(exchange.DeviceFrames.size(), 2u);
         // The next request starts at offset 40 and asks for the usual 16 bytes. 40 bytes are
         // fewer than the 1000 asked for, but after an oversize request a short answer is not
         // taken as the end of the file.
         EXPECT_EQ(exchange.DeviceFrames[1], RawFrame({0x44, 40, 0, 0, 0, 0x64, 16, 0}));
         EXPECT_EQ(exchange.DeviceFrames.back()[0], 0x43);
     }},
    {"request for more than 990 bytes refused with an empty answer",
     [](CDeviceConfig& c) {
         ConfigureFpga(c);
         c.OversizeRequest = COddRequestFault{0, 1000, 0};
     },
     [](CDeviceSimulator& device, CTestHost& host) {
         const CFpgaExchange exchange = RunFpga(host, [](std::size_t i, Bytes& p) {
             if (i == 0) {
                 p.resize(8);
                 // Leaves the header alone with a count of 0. After an ordinary request such an
                 // answer ends the file; here the device must take it as a refusal.
                 p[6] = p[7] = 0;
             }
         });
         ASSERT_TRUE(exchange.Ended);
         // Asked again, at the same offset, for an ordinary chunk.
         ASSERT_GE(exchange.DeviceFrames.size(), 2u);
         EXPECT_EQ(exchange.DeviceFrames[1], RawFrame({0x44, 0, 0, 0, 0, 0x64, 16, 0}));
         EXPECT_EQ(exchange.DeviceFrames.back()[0], 0x43);
         // The refused request cost no data: the whole file still arrived.
         EXPECT_EQ(device.FpgaStatus().DataReceived, Bytes(40, 0x11));
     }},
    {"every request late, longer than the re-request time",
     [](CDeviceConfig& c) {
         ConfigureFpga(c);
         // Chunks of 32 need two requests per file, 32 + 8 bytes, which keeps down the number of
         // 700 ms delays.
         c.ChunkSize = 32;
         // 0x44 is the first byte of the device's own requests, so it is these that come late, not
         // an answer to the host.
         c.LateAnswer = CLateAnswerFault{{0x44, kAlways}, 700};
     },
     [](CDeviceSimulator& device, CTestHost& host) {
         // The device keeps writing its late requests and the copies it sends again, and ends
         // the exchange once every chunk was answered.
         host.Write(kRunApplicationFrame);
         // Called directly, not through RunFpga(), for the longer limit: 20 seconds instead of 5.
         const CFpgaExchange exchange =
             ServeFpga(host, Bytes(40, 0x11), Bytes(40, 0x22), {}, milliseconds(20000));
         ASSERT_TRUE(exchange.Ended);
         EXPECT_EQ(exchange.DeviceFrames.back()[0], 0x43);
         EXPECT_EQ(device.FpgaStatus().DataReceived, Bytes(40, 0x11));
         EXPECT_EQ(device.FpgaStatus().AlgoReceived, Bytes(40, 0x22));
     }},
    {"every request late, no answers",
     [](CDeviceConfig& c) {
         ConfigureFpga(c);
         c.LateAnswer = CLateAnswerFault{{0x44, kAlways}, 700};
     },
     [](CDeviceSimulator& device, CTestHost& host) {
         // Unanswered, the device asks again three times and then gives up with its error.
         host.Write(kRunApplicationFrame);
         const Bytes all = host.ReadFor(milliseconds(4000));
         const Bytes error = RawFrame({0x45, 0, 0, 0, 0, 0, kFpgaErrorNoAnswer, 0});
         // At least the request and its three repeats, 10 bytes each, and the error. This must
         // hold before the last 10 bytes are taken below.
         ASSERT_GE(all.size(), 4 * 10 + error.size());
         EXPECT_EQ(Bytes(all.end() - 10, all.end()), error);
         EXPECT_EQ(device.FpgaStatus().Phase, EFpgaPhase::Error);
     }},
    {"a short request, then its repeat whole",
     [](CDeviceConfig& c) {
         ConfigureFpga(c);
         // In this fault the count is the number of payload bytes that are kept, 5 of the 8.
         c.ShortRequest = COddRequestFault{0, 5, 0};
     },
     [](CDeviceSimulator&, CTestHost& host) {
         host.Write(kRunApplicationFrame);
         const Bytes request = {0x44, 0, 0, 0, 0, 0x64, 16, 0};
         // The CRC is computed over the 5 bytes that remain, so 7 bytes go out and the CRC fits
         // them: a host can tell the cut request by its length, not by a CRC error.
         const Bytes cut = RawFrame(Bytes(request.begin(), request.begin() + 5));
         EXPECT_EQ(host.Read(cut.size(), kPatience), cut);
         EXPECT_EQ(host.Read(10, kPatience), RawFrame(request));  // after the request time-out
     }},
    {"request with an unknown stream type",
     [](CDeviceConfig& c) {
         ConfigureFpga(c);
         // Changes the type of the first request to 'x' (0x78). The 0 leaves the count as it was:
         // the frame below still asks for 16 bytes.
         c.UnknownTypeRequest = COddRequestFault{0, 0, 'x'};
     },
     [](CDeviceSimulator& device, CTestHost& host) {
         const CFpgaExchange exchange = RunFpga(host);
         ASSERT_TRUE(exchange.Ended);
         EXPECT_EQ(exchange.DeviceFrames[0],
                   (Bytes{0x44, 0, 0, 0, 0, 0x78, 0x10, 0x00, 0x67, 0x8B}));
         EXPECT_EQ(exchange.DeviceFrames[1][5], 'd');  // then the ordinary requests
         EXPECT_EQ(exchange.DeviceFrames.back()[0], 0x43);
         // The answer to the odd request is kept apart from the two files and does not end the
         // transfer with an error.
         EXPECT_EQ(device.FpgaStatus().UnknownTypeAnswers.size(), 1u);
     }},
    {"unplugged after K frames", [](CDeviceConfig& c) { c.UnplugAfterFrames = 2; },
     [](CDeviceSimulator& device, CTestHost& host) {
         host.Write(kReadBootInfoFrame);
         EXPECT_EQ(host.Read(kBootInfo23.size(), kPatience), kBootInfo23);
         // The second frame reaches the limit, so the line hangs up instead of carrying an answer.
         host.Write(kReadBootInfoFrame);
         pollfd p{host.Fd(), POLLIN, 0};
         ASSERT_EQ(poll(&p, 1, 2000), 1);
         // poll() reports a hang-up in revents even though only POLLIN was asked for.
         EXPECT_TRUE(p.revents & POLLHUP);
         // The host may see the hang-up before the device has set its flag, hence the wait.
         EXPECT_TRUE(device.WaitUntil([&] { return device.Unplugged(); }, kPatience));
         EXPECT_FALSE(device.IsRunning());
     }},
    {"line-rate pacing: 4608 bytes at 460800 baud take about 100 ms",
     [](CDeviceConfig& c) { c.LineBaud = 460800; },
     [](CDeviceSimulator& device, CTestHost& host) {
         // Noise the bootloader skips, then a request: the answer cannot come before the line has
         // carried all of it.
         const Bytes burst =
             Concat({Bytes(4608 - kReadBootInfoFrame.size(), 0x00), kReadBootInfoFrame});
         const auto start = Clock::now();
         // Written from a second thread, because a pty buffers a limited amount and the paced
         // device empties it slowly: the write may block while this thread already has to read and
         // take the time.
         std::thread writer([&] { host.Write(burst); });
         const Bytes answer = host.Read(kBootInfo23.size(), milliseconds(3000));
         const double elapsed = MsSince(start);
         // Joined before the checks: destroying a thread that was not joined ends the program, and
         // the writer uses burst by reference.
         writer.join();
         EXPECT_EQ(answer, kBootInfo23);
         // A byte takes 10 bits on the line with its start and stop bit, so 4608 bytes are 46080
         // bits, or 100 ms at 460800 baud. The upper limit is wide, to bear a busy machine.
         EXPECT_GE(elapsed, 85.0);
         EXPECT_LT(elapsed, 1000.0);
         EXPECT_EQ(device.Counters().BytesReceived, burst.size());
     }},
    {"line-rate pacing towards the host",
     [](CDeviceConfig& c) {
         c.LineBaud = 460800;
         c.GarbageBeforeAnswer.Command = 0x01;
         c.GarbageBeforeAnswer.Times = 1;
         // Fills the answer up to 4608 bytes in all, so the same 100 ms apply in this direction.
         c.GarbageBeforeAnswer.Bytes = Bytes(4608 - kBootInfo23.size(), 0x00);
     },
     [](CDeviceSimulator&, CTestHost& host) {
         const auto start = Clock::now();
         host.Write(kReadBootInfoFrame);
         const Bytes answer = host.Read(4608, milliseconds(3000));
         const double elapsed = MsSince(start);
         ASSERT_EQ(answer.size(), 4608u);
         // The real answer is at the very end, behind the garbage. The size was asserted first, so
         // stepping back from the end stays inside the buffer.
         EXPECT_EQ(Bytes(answer.end() - static_cast<long>(kBootInfo23.size()), answer.end()),
                   kBootInfo23);
         EXPECT_GE(elapsed, 85.0);
         EXPECT_LT(elapsed, 1000.0);
     }},
};

// googletest allows no spaces or punctuation in test names, so these are left out: "late answer"
// becomes "lateanswer". Names must also be unique, so two rows may not differ in spaces or
// punctuation alone.
INSTANTIATE_TEST_SUITE_P(Knobs, SimFaultKnobTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             std::string name;
                             for (const char* p = info.param.Name; *p; ++p) {
                                 // The cast matters because isalnum() is undefined for negative
                                 // values, which a plain char can have.
                                 if (std::isalnum(static_cast<unsigned char>(*p))) {
                                     name += *p;
                                 }
                             }
                             return name;
                         });

}  // namespace
}  // namespace
