// When the first exchanges' answers count as held back: the typical wait from a frame's last byte
// to its answer's first byte, against what the line needs, on a clock the test drives.
#include "engine/answer_timing.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Clock = CAnswerTiming::Clock;
using namespace std::chrono_literals;

constexpr auto kBlockLine = 5300us;  // a PROGRAM_FLASH block at 460800 bit/s
constexpr auto kByteLine = 22us;     // one byte at 460800 bit/s

struct CTimingCase {
    const char* Name;
    std::chrono::microseconds Answer;   // from the frame's last byte to the answer
    std::chrono::microseconds Spacing;  // from one frame's last byte to the next frame's
    bool HeldBack;
    std::size_t DecidedAfter;  // exchanges
};

void PrintTo(const CTimingCase& c, std::ostream* os) {
    *os << c.Name;
}

class AnswerTimingTest : public ::testing::TestWithParam<CTimingCase> {};

TEST_P(AnswerTimingTest, JudgesTheFirstExchangesOnce) {
    const CTimingCase& c = GetParam();
    CAnswerTiming timing;
    Clock::time_point now{};
    std::optional<CAnswerVerdict> verdict;
    std::size_t exchanges = 0;
    for (std::size_t i = 0; i < 40 && !verdict; ++i) {
        timing.FrameSent(EExchange::Programming, now, kBlockLine, kByteLine);
        verdict = timing.BytesArrived(now + c.Answer);
        ++exchanges;
        now += c.Spacing;
    }
    EXPECT_EQ(exchanges, c.DecidedAfter);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->HeldBack, c.HeldBack);
    EXPECT_EQ(verdict->Exchanges, c.DecidedAfter);
    if (verdict->HeldBack) {
        EXPECT_EQ(verdict->Kind, EExchange::Programming);
        const double answerMs = std::chrono::duration<double, std::milli>(c.Answer).count();
        EXPECT_NEAR(verdict->AnswerMs, answerMs, 1e-6);
        EXPECT_NEAR(verdict->LineMs, 0.022, 1e-6);
        EXPECT_NEAR(verdict->SpeedShare, 5.322 / (5.3 + verdict->AnswerMs), 1e-6);
    }
    // Decided: later exchanges change nothing.
    for (int i = 0; i < 10; ++i) {
        timing.FrameSent(EExchange::Programming, now, kBlockLine, kByteLine);
        EXPECT_FALSE(timing.BytesArrived(now + c.Answer).has_value());
        now += c.Spacing;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, AnswerTimingTest,
    ::testing::Values(
        // A 16 ms timer, tick-locked: the answer comes one period after the last one.
        CTimingCase{"HeldBySixteenMillisecondTimer", 10700us, 16000us, true, 8},
        // At 230400 bit/s a block takes 10.6 ms: the next tick comes 5.4 ms after it.
        CTimingCase{"HeldBySixteenMillisecondTimerAt230400", 5400us, 16000us, true, 8},
        // Under kClearlyLateMs a busy machine's wake-ups could be the cause: not said.
        CTimingCase{"WaitWithinABusyMachinesNoise", 2700us, 8000us, false, 8},
        CTimingCase{"BareLine", 150us, 5500us, false, 8},
        CTimingCase{"OneMillisecondTimer", 900us, 6300us, false, 8},
        // The device's own 30 ms per block: no adapter holds an answer that long.
        CTimingCase{"SlowDevice", 30000us, 35300us, false, 8},
        // 9600 bit/s: a block takes 255 ms, so three exchanges and the window decide.
        CTimingCase{"SlowLineJudgedAfterTheWindow", 12000us, 267000us, true, 4}),
    [](const ::testing::TestParamInfo<CTimingCase>& info) { return std::string(info.param.Name); });

TEST(AnswerTiming, ARetransmittedFrameIsNotTimed) {
    CAnswerTiming timing;
    Clock::time_point now{};
    for (int i = 0; i < 7; ++i) {
        timing.FrameSent(EExchange::Programming, now, kBlockLine, kByteLine);
        EXPECT_FALSE(timing.BytesArrived(now + 10ms).has_value());
        now += 16ms;
    }
    timing.FrameSent(EExchange::Programming, now, kBlockLine, kByteLine);
    timing.FrameResent();
    EXPECT_FALSE(timing.BytesArrived(now + 10ms).has_value()) << "the eighth was resent";
    // Other frames (an ERASE, a READ_CRC) are not timed either.
    timing.FrameSent(std::nullopt, now, kBlockLine, kByteLine);
    EXPECT_FALSE(timing.BytesArrived(now + 10ms).has_value());
    timing.FrameSent(EExchange::Programming, now, kBlockLine, kByteLine);
    const std::optional<CAnswerVerdict> verdict = timing.BytesArrived(now + 10ms);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_TRUE(verdict->HeldBack);
    EXPECT_EQ(verdict->Exchanges, 8u);
}

TEST(AnswerTiming, FpgaServingIsJudgedAfterFastProgrammingButTheHintIsSaidOnce) {
    CAnswerTiming timing;
    Clock::time_point now{};
    auto exchange = [&](EExchange kind, std::chrono::microseconds answer) {
        timing.FrameSent(kind, now, kBlockLine, kByteLine);
        const auto verdict = timing.BytesArrived(now + answer);
        now += 20ms;
        return verdict;
    };
    for (int i = 0; i < 7; ++i) {
        EXPECT_FALSE(exchange(EExchange::Programming, 200us).has_value());
    }
    const std::optional<CAnswerVerdict> fast = exchange(EExchange::Programming, 200us);
    ASSERT_TRUE(fast.has_value());
    EXPECT_FALSE(fast->HeldBack);
    std::optional<CAnswerVerdict> verdict;
    for (int i = 0; i < 8 && !verdict; ++i) {
        verdict = exchange(EExchange::FpgaServing, 11ms);
    }
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->Kind, EExchange::FpgaServing);
    EXPECT_TRUE(verdict->HeldBack);
    timing.Reset();  // a new update measures afresh
    for (int i = 0; i < 7; ++i) {
        EXPECT_FALSE(exchange(EExchange::Programming, 11ms).has_value());
    }
    const std::optional<CAnswerVerdict> held = exchange(EExchange::Programming, 11ms);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(held->HeldBack);
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(exchange(EExchange::FpgaServing, 11ms).has_value()) << "said once";
    }
}

}  // namespace
