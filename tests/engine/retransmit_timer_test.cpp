// When an answer counts as clearly overdue: sequences of answer times, as this update's answers
// teach them, to the wait before a frame goes out again early.
#include "engine/retransmit_timer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

constexpr std::uint8_t kBlock = 3;
constexpr std::uint8_t kOther = 4;
constexpr double kLineMs = 12.0;  // a full block and its answer at 460800 baud
constexpr double kTableMs = 500.0;

struct CRow {
    const char* Name;
    std::vector<double> AnswersMs;  // each from the write to the answer, line time included
    unsigned EarlyResends;
    std::optional<double> WaitMs;  // nothing: the table's time-out rules
};

TEST(RetransmitTimerTest, AnswerTimesGiveTheWait) {
    const CRow rows[] = {
        // Too few answers to judge by: the table's time-out.
        {"NothingLearned", {}, 0, std::nullopt},
        {"OneAnswer", {12.3}, 0, std::nullopt},
        // Two answers: their difference stands for the variation.
        {"TwoAnswers", {22, 62}, 0, kLineMs + 2 * 15.0 + 4 * 13.75},
        // A device that answers as soon as the line allows: the line time and the floor.
        {"AtLineSpeed", {12.3, 12.3, 12.3, 12.3}, 0, kLineMs + 30.0},
        // A pseudo-terminal carries frames faster than the rate says: never under the line time.
        {"FasterThanTheLine", {0.2, 0.3, 0.2, 0.3, 0.2}, 0, kLineMs + 30.0},
        // Each early transmission of the same frame doubles the wait.
        {"SecondEarlyResend", {12.3, 12.3, 12.3, 12.3}, 1, 2 * (kLineMs + 30.0)},
        {"ThirdEarlyResend", {12.3, 12.3, 12.3, 12.3}, 2, 4 * (kLineMs + 30.0)},
        {"BackedOffToTheTable", {12.3, 12.3, 12.3, 12.3}, 4, std::nullopt},
        // An adapter holding each answer 16 ms: twice that, plus four times its variation.
        {"AdapterTimer", {28, 28, 28, 28}, 0, kLineMs + 32.0 + 4 * 3.375},
        // A device that takes 60 ms a block.
        {"SlowDevice", {72, 72, 72, 72}, 0, kLineMs + 120.0 + 4 * 12.65625},
        // A program time that swings between 10 and 50 ms: well past the slowest answer seen.
        {"VaryingDevice", {22, 62, 22, 62}, 0, kLineMs + 2 * 18.828125 + 4 * 17.578125},
        // A device whose usual time comes near the table's time-out: the table's own resend.
        {"NearTheTableTimeOut", {260, 260, 260, 260}, 0, std::nullopt},
    };
    for (const CRow& row : rows) {
        CRetransmitTimer timer;
        for (double answer : row.AnswersMs) {
            timer.AnswerTaken(kBlock, answer, kLineMs);
        }
        const std::optional<double> wait =
            timer.OverdueAfterMs(kBlock, kLineMs, kTableMs, row.EarlyResends);
        ASSERT_EQ(wait.has_value(), row.WaitMs.has_value()) << row.Name;
        if (wait) {
            EXPECT_NEAR(*wait, *row.WaitMs, 1e-6) << row.Name;
            // Erring long: well past the slowest answer this update has seen.
            for (double answer : row.AnswersMs) {
                EXPECT_GT(*wait, 1.5 * answer) << row.Name;
            }
        }
    }
}

TEST(RetransmitTimerTest, EachCommandLearnsApartAndAnUpdateStartsAfresh) {
    CRetransmitTimer timer;
    for (int i = 0; i < 2; ++i) {
        timer.AnswerTaken(kBlock, 13, kLineMs);
    }
    EXPECT_TRUE(timer.OverdueAfterMs(kBlock, kLineMs, kTableMs, 0).has_value());
    EXPECT_FALSE(timer.OverdueAfterMs(kOther, kLineMs, kTableMs, 0).has_value());
    // A shorter frame's wait follows its own line time.
    EXPECT_NEAR(*timer.OverdueAfterMs(kBlock, 1.0, kTableMs, 0), 1.0 + 30.0, 1e-6);
    timer.Reset();
    EXPECT_FALSE(timer.OverdueAfterMs(kBlock, kLineMs, kTableMs, 0).has_value());
}

}  // namespace
