// Updates through a USB-serial adapter that holds the device's answers until its 16 ms latency
// timer ticks: varnel-flash's session, with its engine, worker and serial port, against the
// simulator paced at 460800 baud behind its adapter model. This program links the adapter driver
// shim (sim/adapter_driver_shim.cpp): the serial port's own TIOCGSERIAL/TIOCSSERIAL calls on the
// simulator's pty reach the simulated adapter as they would reach an FTDI driver, so the request
// the port makes at open, and the flags it gives back at close, are the ones under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "runner/flash_session.h"
#include "runner/run_reporter.h"
#include "sim/device_simulator.h"
#include "tests/e2e/exchange_times.h"
#include "tests/engine/hex_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Keeps what the session tells, with the time it was told.
class CRecordingReporter : public CRunReporter {
  public:
    void Sentence(const std::string& text) override {
        std::lock_guard<std::mutex> guard(Lock);
        Sentences.push_back({Clock::now(), text});
    }
    void Error(const std::string& text) override { Sentence("error: " + text); }
    void Hint(const CLinkHint& hint) override {
        std::lock_guard<std::mutex> guard(Lock);
        Hints.push_back({Clock::now(), hint});
    }
    std::optional<Clock::time_point> SentenceTime(const std::string& text) const {
        for (const auto& [time, sentence] : Sentences) {
            if (sentence == text) {
                return time;
            }
        }
        return std::nullopt;
    }

    mutable std::mutex Lock;
    std::vector<std::pair<Clock::time_point, std::string>> Sentences;
    std::vector<std::pair<Clock::time_point, CLinkHint>> Hints;
};

struct CAdapterCase {
    const char* Name;
    bool DriverTakesLowLatency;
    bool LowLatencyAtStart;  // another program left the flag set
    bool Fpga;               // time the FPGA chunks, else the PROGRAM_FLASH blocks
    bool HeldAnswers;        // the answers wait for the 16 ms tick
};

void PrintTo(const CAdapterCase& c, std::ostream* os) {
    *os << c.Name;
}

class AdapterLatencyTest : public ::testing::TestWithParam<CAdapterCase> {};

TEST_P(AdapterLatencyTest, TheRequestAtOpenDecidesTheExchangesAndTheHint) {
    const CAdapterCase& c = GetParam();
    CTempDir dir;
    std::optional<CTraceCapture> trace(std::in_place);  // the engine's verdict line, on failure

    CDeviceConfig config;
    config.LineBaud = 460800;
    config.EraseDelayMs = 0;
    config.AppStartDelayMs = 0;
    config.AdapterLatencyMs = 16;
    config.AdapterTakesLowLatency = c.DriverTakesLowLatency;
    config.AdapterLowLatencyAtStart = c.LowLatencyAtStart;
    config.PullFpgaFiles = c.Fpga;
    CFlashSessionSettings settings;
    // With the FPGA files, two blocks of firmware: too few to judge, so the chunks are timed.
    const Bytes firmware = RandomBytes(c.Fpga ? 256 : 24 * 1024, 11);
    settings.Job.HexPath = FirmwareHexFile(dir, firmware);
    if (c.Fpga) {
        const Bytes algo = RandomBytes(12 * 1024, 12);
        const Bytes data = RandomBytes(12 * 1024, 13);
        settings.Job.AlgoPath = dir.Write("algo.vme", algo);
        settings.Job.DataPath = dir.Write("data.vme", data);
        config.AlgoFile = algo;
        config.DataFile = data;
    }
    CDeviceSimulator device(config);
    ASSERT_TRUE(device.StartOnPty()) << device.LastError();
    settings.PortPath = device.SlavePath();

    CRecordingReporter reporter;
    int code = -1;
    {
        CFlashSession session(settings, reporter);
        code = session.Run();
    }
    const std::string traced = trace->Text();
    trace.reset();
    const std::size_t verdictAt = traced.find("[PollReceive] the first");
    const std::string verdict =
        verdictAt == std::string::npos
            ? std::string("no verdict traced")
            : traced.substr(verdictAt, traced.find('\n', verdictAt) - verdictAt);
    device.WaitForApplication(2s);
    device.Stop();
    ASSERT_EQ(code, 0);

    // The port asked for low latency where the flag was clear and the driver takes it, before
    // the first frame, and gave the flags back as it found them after the device's last answer.
    const CAdapterStatus adapter = device.AdapterStatus();
    const bool asked = c.DriverTakesLowLatency && !c.LowLatencyAtStart;
    EXPECT_EQ(adapter.LowLatency, c.LowLatencyAtStart);
    if (asked) {
        const std::vector<CReceivedFrame> received = device.ReceivedFrames();
        const std::vector<CSentFrame> sent = device.SentFrames();
        ASSERT_FALSE(received.empty());
        ASSERT_FALSE(sent.empty());
        ASSERT_EQ(adapter.Requests.size(), 2u);
        EXPECT_TRUE(adapter.Requests[0].LowLatency);
        EXPECT_LT(adapter.Requests[0].Time, received.front().Time);
        EXPECT_FALSE(adapter.Requests[1].LowLatency);
        EXPECT_GT(adapter.Requests[1].Time, sent.back().Time);
    } else {
        EXPECT_TRUE(adapter.Requests.empty());
    }

    // The exchanges, on the device's clock: the median interval between blocks (or requests).
    ExchangeTimes times;
    if (c.Fpga) {
        times = FpgaRequestTimes(device);
        EXPECT_EQ(device.FpgaStatus().Phase, EFpgaPhase::Complete);
    } else {
        times = ProgramBlockTimes(device);
        EXPECT_EQ(device.FlashBytes(0x9D000000, static_cast<std::uint32_t>(firmware.size())),
                  firmware);
    }
    ASSERT_GE(times.size(), 20u);
    // The lower quartile: a busy machine only ever adds to an interval.
    const double typical = IntervalQuantileMs(times, 0.25);
    if (c.HeldAnswers) {
        EXPECT_GE(typical, 14.0) << "each answer waits for a tick of the 16 ms timer; " << verdict;
    } else {
        // ~6 ms of line time and up to a 1 ms tick; a 16 ms tick costs at least 16.
        EXPECT_LT(typical, 12.0) << verdict;
    }

    // Held answers get one hint, early in the step, and never as a sentence.
    std::lock_guard<std::mutex> guard(reporter.Lock);
    for (const auto& [time, sentence] : reporter.Sentences) {
        EXPECT_EQ(sentence.find("latency"), std::string::npos) << sentence;
    }
    if (!c.HeldAnswers) {
        EXPECT_TRUE(reporter.Hints.empty()) << verdict;
        return;
    }
    ASSERT_EQ(reporter.Hints.size(), 1u) << verdict;
    const CLinkHint& hint = reporter.Hints.front().second;
    EXPECT_EQ(hint.Kind, ELinkHint::SlowAnswers);
    EXPECT_GE(hint.AnswerMs - hint.LineMs, CAnswerTiming::kClearlyLateMs);
    EXPECT_NE(hint.Text.find(c.Fpga ? "after each chunk" : "after each block"), std::string::npos)
        << hint.Text;
    EXPECT_NE(hint.Text.find("latency timer"), std::string::npos) << hint.Text;
    const auto stepStarted = reporter.SentenceTime(c.Fpga ? "Streaming FPGA data file..."
                                                          : "Programming MCU in progress...");
    ASSERT_TRUE(stepStarted.has_value());
    EXPECT_LT(Ms(reporter.Hints.front().first - *stepStarted), 1000.0);
}

INSTANTIATE_TEST_SUITE_P(
    Adapter16ms, AdapterLatencyTest,
    ::testing::Values(CAdapterCase{"BlocksLowLatencyGranted", true, false, false, false},
                      CAdapterCase{"BlocksLowLatencyRefused", false, false, false, true},
                      CAdapterCase{"BlocksLowLatencyAlreadyOn", true, true, false, false},
                      CAdapterCase{"ChunksLowLatencyGranted", true, false, true, false},
                      CAdapterCase{"ChunksLowLatencyRefused", false, false, true, true}),
    [](const ::testing::TestParamInfo<CAdapterCase>& info) {
        return std::string(info.param.Name);
    });

}  // namespace
