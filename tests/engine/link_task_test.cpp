// The link task on a real pseudo-terminal with a scripted device: transmission, retransmission,
// the no-response report and the worker's start and stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "base/log.h"
#include "tests/engine/hex_fixture.h"
#include "tests/engine/pty_peer.h"
#include "tests/engine/test_support.h"
#include "tests/engine/updater_probe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

long Ms(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

class LinkTaskTest : public ::testing::Test {
  protected:
    LinkTaskTest() : Engine(Settings()), Probe(Engine) {}

    CUpdaterSettings Settings() {
        CUpdaterSettings settings;
        return settings;
    }
    void SetUp() override {
        ASSERT_FALSE(Peer.Path().empty());
        Peer.Start();
        Engine.OpenPort(Peer.Path(), 460800);
        ASSERT_TRUE(Engine.IsPortOpen());
        Engine.StartWorker(&Notifier);
    }
    void TearDown() override {
        Engine.StopWorker();
        Peer.Stop();
    }

    CTraceCapture Trace;
    CPtyPeer Peer;
    CRecordingNotifier Notifier;
    CUpdater Engine;
    CUpdaterProbe Probe;
};

TEST_F(LinkTaskTest, SilentDeviceGetsEveryTransmissionThenAFailure) {
    struct Row {
        std::uint8_t command;
        std::uint16_t retries;
        std::uint16_t timeoutMs;
    };
    for (const Row& row : {Row{READ_BOOT_INFO, 4, 500}, Row{READ_CRC, 1, 3000}}) {
        Notifier.Clear();
        const std::size_t framesBefore = Peer.Frames().size();
        const auto queued = Clock::now();
        ASSERT_TRUE(Probe.Queue(row.command, row.retries, row.timeoutMs));
        ASSERT_TRUE(Notifier.WaitForCount(
            1, std::chrono::milliseconds(row.retries * (row.timeoutMs + 200) + 2000)));
        const auto failed = Clock::now();
        std::vector<CPtyPeer::Frame> frames = Peer.Frames();
        frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(framesBefore));

        ASSERT_EQ(frames.size(), row.retries) << int(row.command);
        EXPECT_LT(Ms(frames[0].At - queued), 60);  // a queued frame goes out at once
        for (std::size_t i = 1; i < frames.size(); ++i) {
            const long gap = Ms(frames[i].At - frames[i - 1].At);
            EXPECT_GE(gap, row.timeoutMs) << "transmission " << i;
            EXPECT_LE(gap, row.timeoutMs + 120) << "transmission " << i;
        }
        // The last transmission gets about two turns for its answer, not the time-out.
        const long afterLast = Ms(failed - frames.back().At);
        EXPECT_GE(afterLast, 20);
        EXPECT_LE(afterLast, 250);
        const CEngineNotification n = Notifier.All()[0];
        EXPECT_EQ(n.Event, EEngineEvent::TransmitFailure);
        EXPECT_EQ(n.Code, row.command);
        EXPECT_EQ(Notifier.All().size(), 1u);
    }
    Engine.StopWorker();  // the report's trace line follows its notification
    const std::string trace = Trace.Text();
    EXPECT_NE(trace.find("[TransmitTask] TxState=1 NoResponseFromDevice\n"), std::string::npos);
    EXPECT_NE(trace.find("[HandleNoResponse] LastSentCommand = 1\n"), std::string::npos);
    EXPECT_NE(trace.find("[HandleNoResponse] LastSentCommand = 4\n"), std::string::npos);
}

TEST_F(LinkTaskTest, TheAnswerStopsTheRetransmission) {
    Peer.SetResponder([](const CPtyPeer::Frame&) { return CPtyPeer::Framed({0x01, 0x02, 0x05}); });
    ASSERT_TRUE(Probe.Queue(READ_BOOT_INFO, 4, 300));
    ASSERT_TRUE(Notifier.WaitForCount(1, 2s));
    std::this_thread::sleep_for(700ms);  // past two more time-outs
    EXPECT_EQ(Peer.Frames().size(), 1u);
    ASSERT_EQ(Notifier.All().size(), 1u);
    EXPECT_EQ(Notifier.All()[0].Event, EEngineEvent::Response);
    EXPECT_EQ(Notifier.All()[0].Code, READ_BOOT_INFO);
    EXPECT_EQ(Probe.TxRetries(), 0);
}

// A late or doubled answer is never taken for the frame in hand: an answer of another command,
// or one that comes when no frame awaits its answer, is dropped with one trace line, and the
// frame in hand keeps going out until its own answer comes.
TEST_F(LinkTaskTest, OnlyTheAnswerToTheFrameInHandIsTaken) {
    std::atomic<int> written{0};
    Peer.SetResponder([&written](const CPtyPeer::Frame&) {
        // The first transmission is answered by a late ERASE_FLASH answer, and by nothing else.
        return ++written == 1 ? CPtyPeer::Framed({ERASE_FLASH})
                              : CPtyPeer::Framed({READ_BOOT_INFO, 0x02, 0x05});
    });
    ASSERT_TRUE(Probe.Queue(READ_BOOT_INFO, 4, 200));
    ASSERT_TRUE(Notifier.WaitForCount(1, 2s));
    EXPECT_EQ(Peer.Frames().size(), 2u);

    // A copy of the answer, after it was taken.
    Peer.Send(CPtyPeer::Framed({READ_BOOT_INFO, 0x02, 0x05}));
    std::this_thread::sleep_for(300ms);
    const auto told = Notifier.All();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Event, EEngineEvent::Response);
    EXPECT_EQ(told[0].Code, READ_BOOT_INFO);
    EXPECT_EQ(Peer.Frames().size(), 2u);
    Engine.StopWorker();
    const std::string trace = Trace.Text();
    EXPECT_NE(trace.find("[PollReceive] <-- ERASE_FLASH, not the answer awaited: dropped\n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("[PollReceive] <-- READ_BOOT_INFO again, a copy of the answer already "
                         "taken: dropped\n"),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("[HandleResponse] <-- ERASE_FLASH"), std::string::npos);
}

// Once this update's answers have shown how long the device takes, a block whose answer is
// clearly overdue goes out again long before the table's time-out, and one whose answer came
// damaged at once; the table's budget for a silent device stays what it was.
TEST_F(LinkTaskTest, ABlockGoesOutAgainEarlyWithinTheSameBudget) {
    constexpr std::uint16_t kTimeoutMs = 500;
    CTempDir dir;
    ASSERT_TRUE(Probe.Files().LoadHexFile(FirmwareHexFile(dir, RandomBytes(4096, 29))));
    Engine.SetMcuFileLoaded(1);
    // What the device does with each transmission, in the order they come.
    enum class EAnswer { Normal, Lost, Damaged, Never };
    const std::vector<EAnswer> script = {
        EAnswer::Lost,    EAnswer::Normal,  // block 1: nothing learned yet, the table's time-out
        EAnswer::Normal,  EAnswer::Normal,  // blocks 2 and 3 teach the device's time
        EAnswer::Lost,    EAnswer::Normal,  // block 4: clearly overdue
        EAnswer::Damaged, EAnswer::Normal,  // block 5: a damaged answer
    };
    auto count = std::make_shared<std::atomic<std::size_t>>(0);
    Peer.SetResponder([script, count](const CPtyPeer::Frame&) {
        const std::size_t at = (*count)++;
        const EAnswer answer = at < script.size() ? script[at] : EAnswer::Never;
        Bytes framed = CPtyPeer::Framed({PROGRAM_FLASH});
        switch (answer) {
            case EAnswer::Normal:
                return framed;
            case EAnswer::Damaged:
                framed[framed.size() - 2] ^= 0x01;  // the CRC's last byte
                return framed;
            case EAnswer::Lost:
            case EAnswer::Never:
                break;
        }
        return Bytes{};
    });
    ASSERT_TRUE(Probe.Queue(PROGRAM_FLASH, 2, kTimeoutMs));
    ASSERT_TRUE(Notifier.WaitForCount(1, 5s));
    const auto failed = Clock::now();
    const auto frames = Peer.Frames();
    ASSERT_GT(frames.size(), 10u);
    auto gap = [&](std::size_t i) { return Ms(frames[i + 1].At - frames[i].At); };
    for (std::size_t i : {0, 4, 6}) {
        EXPECT_EQ(frames[i + 1].Wire, frames[i].Wire) << i;  // the same block again
        EXPECT_NE(frames[i + 2].Wire, frames[i].Wire) << i;  // then the next one
    }
    EXPECT_GE(gap(0), kTimeoutMs - 20);  // the peer reads a long frame in its own time
    // Overdue: the line time and the floor of 30 ms past it, nothing like the time-out.
    EXPECT_GE(gap(4), 29);
    EXPECT_LE(gap(4), 250);
    EXPECT_LE(gap(6), 25);

    // Block 6 meets a silent device: it goes out early again and again, and the device is
    // declared silent after the table's time, not before.
    const CEngineNotification told = Notifier.All()[0];
    EXPECT_EQ(told.Event, EEngineEvent::TransmitFailure);
    EXPECT_EQ(told.Code, PROGRAM_FLASH);
    for (std::size_t i = 9; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].Wire, frames[8].Wire);
    }
    EXPECT_GE(Ms(failed - frames[8].At), kTimeoutMs - 20);
    EXPECT_LE(Ms(failed - frames[8].At), kTimeoutMs + 250);

    Engine.StopWorker();
    const std::string trace = Trace.Text();
    EXPECT_NE(trace.find("[TransmitTask] PROGRAM_FLASH answer overdue after "), std::string::npos);
    EXPECT_NE(trace.find("[TransmitTask] PROGRAM_FLASH answer damaged after "), std::string::npos);
}

TEST_F(LinkTaskTest, AnswerComesBackWithinAFewMilliseconds) {
    Peer.SetResponder([](const CPtyPeer::Frame&) { return CPtyPeer::Framed({0x01, 0x01, 0x07}); });
    const auto queued = Clock::now();
    ASSERT_TRUE(Engine.SendCommand(READ_BOOT_INFO));
    ASSERT_TRUE(Notifier.WaitForCount(1, 2s));
    // Not a turn of 20 ms per step: the wait ends when the answer arrives.
    EXPECT_LT(Ms(Clock::now() - queued), 200);
    EXPECT_EQ(Notifier.All()[0].Data[0], 1);
    EXPECT_EQ(Notifier.All()[0].Data[1], 7);
}

TEST_F(LinkTaskTest, FpgaModeFrameGoesOutOnceAndNeverFails) {
    ASSERT_TRUE(Engine.SendCommand(PROGRAM_DATA_FPGA));
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(Peer.RawBytes().size(), 8u);  // 6 payload bytes and the CRC, once
    EXPECT_TRUE(Notifier.All().empty());
}

// RUN_APPLICATION awaits no answer: the front end learns that it went out from
// EEngineEvent::FrameSent, posted once its bytes are written, and never when the port could not
// take them.
TEST_F(LinkTaskTest, RunApplicationIsReportedOnceWritten) {
    ASSERT_TRUE(Engine.SendCommand(RUN_APPLICATION));
    ASSERT_TRUE(Notifier.WaitForCount(1, 2s));
    // The device takes the frame off the line in its own time.
    for (int i = 0; i < 200 && Peer.Frames().empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const auto frames = Peer.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Wire, CPtyPeer::Framed({RUN_APPLICATION}));
    EXPECT_EQ(Notifier.All()[0].Event, EEngineEvent::FrameSent);
    EXPECT_EQ(Notifier.All()[0].Code, RUN_APPLICATION);

    // Other frames that await no answer are not reported.
    Notifier.Clear();
    ASSERT_TRUE(Engine.SendCommand(PROGRAM_DATA_FPGA));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(Notifier.All().empty());

    // A line that is gone takes no frame: it is not reported as sent; the failed port is, once.
    Peer.HangUp();
    ASSERT_TRUE(Engine.SendCommand(RUN_APPLICATION));
    std::this_thread::sleep_for(300ms);
    const auto after = Notifier.All();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].Event, EEngineEvent::PortFailed);
    EXPECT_EQ(Engine.GetLink().PortFailure(), "hung up");
}

TEST_F(LinkTaskTest, StartWhileRunningOnlyReplacesTheReceiver) {
    CRecordingNotifier second;
    Engine.StartWorker(&second);
    EXPECT_TRUE(Engine.IsWorkerRunning());
    ASSERT_TRUE(Probe.Queue(READ_BOOT_INFO, 1, 100));
    ASSERT_TRUE(second.WaitForCount(1, 2s));
    EXPECT_TRUE(Notifier.All().empty());
}

TEST(LinkTaskStopTest, StopWorkerWithAndWithoutAWorker) {
    CTraceCapture quiet;
    CPtyPeer peer;
    CUpdaterSettings settings;
    CUpdater engine(settings);

    auto start = Clock::now();
    engine.StopWorker();
    EXPECT_LT(Ms(Clock::now() - start), 50);

    // A waiting worker is woken to leave: the stop takes nothing like the 500 ms grace.
    engine.OpenPort(peer.Path(), 460800);
    engine.StartWorker(nullptr);
    ASSERT_TRUE(engine.IsWorkerRunning());
    std::this_thread::sleep_for(30ms);
    start = Clock::now();
    engine.StopWorker();
    EXPECT_LT(Ms(Clock::now() - start), 250);
    EXPECT_FALSE(engine.IsWorkerRunning());
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(LinkTaskHangUpTest, AHungUpLineNeitherSpinsNorStopsTheRetries) {
    CTraceCapture quiet;
    CPtyPeer peer;
    CUpdaterSettings settings;
    CUpdater engine(settings);
    CRecordingNotifier notifier;
    engine.OpenPort(peer.Path(), 460800);
    ASSERT_TRUE(engine.IsPortOpen());
    engine.StartWorker(&notifier);
    peer.HangUp();

    const auto start = Clock::now();
    const double cpuBefore = ProcessCpuSeconds();
    ASSERT_TRUE(CUpdaterProbe(engine).Queue(READ_BOOT_INFO, 2, 200));
    // The failed port is told once; the retries still run out as on a silent line.
    ASSERT_TRUE(notifier.WaitForCount(2, 3s));
    std::this_thread::sleep_until(start + 700ms);  // and then some idle turns
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const auto told = notifier.All();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].Event, EEngineEvent::PortFailed);
    EXPECT_EQ(told[1].Event, EEngineEvent::TransmitFailure);
    EXPECT_EQ(told[1].Code, READ_BOOT_INFO);
    // A loop spinning on the hung-up port would take its full share of a core all along, even
    // on a machine busy with other work; a waiting one wakes about once a tick.
    EXPECT_LT(cpu, 0.1 * wall) << "cpu " << cpu << " s in " << wall << " s";
    engine.StopWorker();
}

TEST(LinkTaskStopTest, ANewRunStartsClean) {
    CTraceCapture quiet;
    CPtyPeer peer;
    peer.Start();
    CUpdaterSettings settings;
    CUpdater engine(settings);
    CUpdaterProbe probe(engine);
    CRecordingNotifier notifier;
    engine.OpenPort(peer.Path(), 460800);
    engine.StartWorker(&notifier);
    ASSERT_TRUE(probe.Queue(READ_BOOT_INFO, 4, 2000));
    std::this_thread::sleep_for(100ms);
    engine.StopWorker();  // a frame still awaited, retries left
    EXPECT_EQ(probe.TxState(), 1);

    engine.StartWorker(&notifier);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(probe.TxRetries(), 0);
    EXPECT_EQ(probe.TxState(), 0);
    EXPECT_EQ(peer.Frames().size(), 1u);  // nothing left over was written
    EXPECT_TRUE(notifier.All().empty());
    engine.StopWorker();
    peer.Stop();
}

}  // namespace
