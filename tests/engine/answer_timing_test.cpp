// When the first exchanges' answers count as held back by an adapter's timer: their typical wait
// from a frame's last byte to the answer's first byte, against what the line needs, and the test
// of late answers with held-back frames, on a clock the test drives. The link is a small model:
// an adapter whose timer ticks every period (the answer leaves at the first tick after the device
// answered), or a device that answers after its own time.
#include "engine/answer_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace {

using Clock = CAnswerTiming::Clock;
using namespace std::chrono_literals;

constexpr auto kByteLine = 22us;  // one byte at 460800 bit/s

struct CLinkCase {
    const char* Name;
    std::chrono::microseconds FrameLine;  // what the engine reckons the frame's line time
    std::chrono::microseconds Device;     // from the frame's last byte to the device's answer
    std::chrono::microseconds Timer;      // the adapter's period; 0: no adapter
    bool HeldBack;
    std::size_t DecidedAfter;  // exchanges, the test frames included
};

void PrintTo(const CLinkCase& c, std::ostream* os) {
    *os << c.Name;
}

// When the answer to a frame whose last byte left at lastByteLeft reaches the host.
Clock::time_point AnswerArrives(const CLinkCase& c, Clock::time_point lastByteLeft) {
    const Clock::time_point answered = lastByteLeft + c.Device;
    if (c.Timer == 0us) {
        return answered;
    }
    const auto ticks = answered.time_since_epoch() / c.Timer + 1;
    return Clock::time_point(ticks * c.Timer);
}

class AnswerTimingTest : public ::testing::TestWithParam<CLinkCase> {};

TEST_P(AnswerTimingTest, JudgesTheFirstExchangesOnce) {
    const CLinkCase& c = GetParam();
    CAnswerTiming timing;
    Clock::time_point now = Clock::time_point(100ms);
    std::optional<CAnswerVerdict> verdict;
    std::size_t exchanges = 0;
    auto exchange = [&] {
        // The host answers 0.2 ms after the device's frame came, held back when it is a test.
        now += 200us + timing.HoldBeforeWriting(EExchange::Programming);
        const Clock::time_point lastByteLeft = now + c.FrameLine;
        timing.FrameSent(EExchange::Programming, lastByteLeft, c.FrameLine, kByteLine);
        now = AnswerArrives(c, lastByteLeft);
        return timing.BytesArrived(now);
    };
    while (!verdict && exchanges < 40) {
        verdict = exchange();
        ++exchanges;
    }
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(exchanges, c.DecidedAfter);
    EXPECT_EQ(verdict->HeldBack, c.HeldBack);
    EXPECT_EQ(verdict->Kind, EExchange::Programming);
    EXPECT_EQ(verdict->Exchanges, std::min(c.DecidedAfter, CAnswerTiming::kExchanges));
    EXPECT_NEAR(verdict->LineMs, 0.022, 1e-6);
    const double frameMs = std::chrono::duration<double, std::milli>(c.FrameLine).count();
    EXPECT_NEAR(verdict->SpeedShare, (frameMs + 0.022) / (frameMs + verdict->AnswerMs), 1e-6);
    // Decided: later exchanges change nothing, and no frame is held back any more.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(timing.HoldBeforeWriting(EExchange::Programming), Clock::duration::zero());
        EXPECT_FALSE(exchange().has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, AnswerTimingTest,
    ::testing::Values(
        // 460800 bit/s: a block takes 5.3 ms; the 16 ms timer keeps each exchange to a period.
        CLinkCase{"SixteenMillisecondTimer", 5300us, 50us, 16000us, true, 11},
        // 230400 bit/s: 10.6 ms a block, the tick 5.4 ms later; its test frames wait 2.7 ms less.
        CLinkCase{"SixteenMillisecondTimerAt230400", 10600us, 50us, 16000us, true, 11},
        // A 32 ms timer (set by hand) holds longer still: tested all the same.
        CLinkCase{"ThirtyTwoMillisecondTimer", 5300us, 50us, 32000us, true, 11},
        // Low latency: the 1 ms tick is within what a busy machine adds. Nothing to test.
        CLinkCase{"OneMillisecondTimer", 5300us, 50us, 1000us, false, 8},
        CLinkCase{"BareLine", 5300us, 150us, 0us, false, 8},
        // Devices that take their time: late, and their test frames wait as long as the rest.
        CLinkCase{"DeviceTakingTwentyMilliseconds", 5300us, 20000us, 0us, false, 11},
        CLinkCase{"DeviceTakingSixtyMilliseconds", 5300us, 60000us, 0us, false, 11},
        // A pty carries a frame at once: the device's 20 ms look like 14.7 past the line time.
        CLinkCase{"UnpacedDeviceTakingTwentyMilliseconds", 5300us, 14700us, 0us, false, 11},
        // 9600 bit/s: 255 ms a block; the tick after it is 1 ms away. Judged on the window.
        CLinkCase{"SixteenMillisecondTimerAt9600", 255200us, 50us, 16000us, false, 4}),
    [](const ::testing::TestParamInfo<CLinkCase>& info) { return std::string(info.param.Name); });

TEST(AnswerTiming, ARetransmittedFrameIsNotTimed) {
    CAnswerTiming timing;
    Clock::time_point now{};
    for (int i = 0; i < 7; ++i) {
        timing.FrameSent(EExchange::Programming, now, 5300us, kByteLine);
        EXPECT_FALSE(timing.BytesArrived(now + 1ms).has_value());
        now += 10ms;
    }
    timing.FrameSent(EExchange::Programming, now, 5300us, kByteLine);
    timing.FrameResent();
    EXPECT_FALSE(timing.BytesArrived(now + 1ms).has_value()) << "the eighth was resent";
    // Other frames (an ERASE, a READ_CRC) are not timed either.
    timing.FrameSent(std::nullopt, now, 5300us, kByteLine);
    EXPECT_FALSE(timing.BytesArrived(now + 1ms).has_value());
    timing.FrameSent(EExchange::Programming, now, 5300us, kByteLine);
    const std::optional<CAnswerVerdict> verdict = timing.BytesArrived(now + 1ms);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_FALSE(verdict->HeldBack);
    EXPECT_EQ(verdict->Exchanges, 8u);
}

TEST(AnswerTiming, FpgaServingIsJudgedAfterFastProgrammingButTheHintIsSaidOnce) {
    CAnswerTiming timing;
    Clock::time_point now{};
    // A 16 ms timer's ticks, or prompt answers.
    auto exchange = [&](EExchange kind, bool held) {
        now += 200us + timing.HoldBeforeWriting(kind);
        const Clock::time_point lastByteLeft = now + 5800us;
        timing.FrameSent(kind, lastByteLeft, 5800us, kByteLine);
        now = held ? Clock::time_point((lastByteLeft.time_since_epoch() / 16ms + 1) * 16ms)
                   : lastByteLeft + 300us;
        return timing.BytesArrived(now);
    };
    std::optional<CAnswerVerdict> verdict;
    for (int i = 0; i < 20 && !verdict; ++i) {
        verdict = exchange(EExchange::Programming, false);
    }
    ASSERT_TRUE(verdict.has_value());
    EXPECT_FALSE(verdict->HeldBack);
    verdict.reset();
    for (int i = 0; i < 20 && !verdict; ++i) {
        verdict = exchange(EExchange::FpgaServing, true);
    }
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->Kind, EExchange::FpgaServing);
    EXPECT_TRUE(verdict->HeldBack);
    EXPECT_LT(verdict->HeldAnswerMs, verdict->AnswerMs - verdict->HoldMs / 2);

    timing.Reset();  // a new update measures afresh
    verdict.reset();
    for (int i = 0; i < 20 && !verdict; ++i) {
        verdict = exchange(EExchange::Programming, true);
    }
    ASSERT_TRUE(verdict.has_value());
    EXPECT_TRUE(verdict->HeldBack);
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(exchange(EExchange::FpgaServing, true).has_value()) << "said once";
    }
}

}  // namespace
