// How a run of varnel-flash ends: the exit code of each outcome, and the command line's own bounds
// on the waits after verification, fed the workflow's outcome over time.
#include "runner/exit_policy.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <vector>

namespace {

using std::chrono::milliseconds;

// The outcome as the loop reads it at a moment.
struct CReading {
    // Offset from the test's t0, not from the reading before.
    int AtMs;
    EUpdateState State;
    EUpdateStep Step;
    // The running total of requests, not the number since the last reading; a higher total is what
    // starts the wait anew.
    std::uint32_t FpgaRequests;
};

// One run told as a series of readings. With Fpga false the wait for the application has its own
// two-second bound, so FpgaTimeoutMs has no effect there: the first rows set 1000 and still expect
// no failure at 1990 ms.
struct CDeadlineCase {
    const char* Name;
    bool Fpga;
    int FpgaTimeoutMs;
    std::vector<CReading> Readings;
    EUpdateFailure GaveUp;  // what the last reading returns; every earlier one returns None
    // Empty when the run was not given up.
    std::string Closing;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct; a failing case is then shown by its name.
void PrintTo(const CDeadlineCase& c, std::ostream* os) {
    *os << c.Name;
}

constexpr auto kRunning = EUpdateState::Running;
constexpr auto kStarting = EUpdateStep::StartingApplication;
constexpr auto kServing = EUpdateStep::ServingFpga;

// The bounds are inclusive: a wait ends when the elapsed time equals the limit. In
// FpgaSilenceTimesOut the last new request is seen at 800, so 1800 is exactly 1000 ms later and
// fails. In FpgaRequestsKeepTheRunAlive it is seen at 1500, so 2490 is only 990 ms later and
// passes. FpgaWaitBeginsAgainWhenServingStarts counts from the change of step at 900, not from 0.
const CDeadlineCase kDeadlineCases[] = {
    {"RunApplicationHasTwoSeconds",
     false,
     1000,
     {{0, kRunning, kStarting, 0}, {1990, kRunning, kStarting, 0}},
     EUpdateFailure::None,
     ""},
    {"RunApplicationNeverLeaves",
     false,
     1000,
     {{0, kRunning, kStarting, 0}, {1990, kRunning, kStarting, 0}, {2000, kRunning, kStarting, 0}},
     EUpdateFailure::ApplicationNotStarted,
     "Unable to start the application. Operation failed"},
    {"StepsTheDeviceAnswersAreNotBounded",
     false,
     1000,
     {{0, kRunning, EUpdateStep::Connecting, 0}, {60000, kRunning, EUpdateStep::Programming, 0}},
     EUpdateFailure::None,
     ""},
    {"AnEndedUpdateIsNotBounded",
     false,
     1000,
     {{0, kRunning, kStarting, 0}, {5000, EUpdateState::Succeeded, kStarting, 0}},
     EUpdateFailure::None,
     ""},
    {"FpgaWaitBeginsAgainWhenServingStarts",
     true,
     1000,
     {{0, kRunning, kStarting, 0}, {900, kRunning, kServing, 0}, {1890, kRunning, kServing, 0}},
     EUpdateFailure::None,
     ""},
    {"FpgaRequestsKeepTheRunAlive",
     true,
     1000,
     {{0, kRunning, kServing, 0},
      {800, kRunning, kServing, 1},
      {1500, kRunning, kServing, 2},
      {2490, kRunning, kServing, 2}},
     EUpdateFailure::None,
     ""},
    {"FpgaSilenceTimesOut",
     true,
     1000,
     {{0, kRunning, kServing, 0}, {800, kRunning, kServing, 1}, {1800, kRunning, kServing, 1}},
     EUpdateFailure::FpgaTimedOut,
     "No FPGA data request from the device for 1 second. Operation failed"},
    {"FpgaTimeOutInSeconds",
     true,
     2500,
     {{0, kRunning, kStarting, 0}, {2500, kRunning, kStarting, 0}},
     EUpdateFailure::FpgaTimedOut,
     "No FPGA data request from the device for 2.5 seconds. Operation failed"},
};

class FlashDeadline : public ::testing::TestWithParam<CDeadlineCase> {};

// One deadline object sees all readings of a case, since it measures from what earlier calls
// showed it; the readings must therefore be in time order.
TEST_P(FlashDeadline, GivesUpOnlyWhenTheWaitRunsOut) {
    const CDeadlineCase& c = GetParam();
    CFlashDeadline deadline(c.Fpga, milliseconds(c.FpgaTimeoutMs));
    // The clock is read once and later moments are computed from it, so a 60-second case takes no
    // real time and its result does not depend on the machine's load.
    const auto t0 = CFlashDeadline::Clock::now();
    EUpdateFailure last = EUpdateFailure::None;
    for (std::size_t i = 0; i < c.Readings.size(); ++i) {
        const CReading& reading = c.Readings[i];
        CUpdateOutcome outcome;
        outcome.State = reading.State;
        outcome.Step = reading.Step;
        outcome.FpgaRequests = reading.FpgaRequests;
        last = deadline.Check(outcome, t0 + milliseconds(reading.AtMs));
        // Giving up too early is a failure of its own, even if the last reading returns the
        // expected value.
        if (i + 1 < c.Readings.size()) {
            EXPECT_EQ(last, EUpdateFailure::None) << "reading " << i;
        }
    }
    EXPECT_EQ(last, c.GaveUp);
    EXPECT_EQ(deadline.ClosingSentence(last), c.Closing);
}

// The names become part of the test names, so GoogleTest needs them unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FlashDeadline, ::testing::ValuesIn(kDeadlineCases),
                         [](const ::testing::TestParamInfo<CDeadlineCase>& info) {
                             return std::string(info.param.Name);
                         });

// Only a port that could not be opened has a code of its own, 3; the other failures in the table
// share 1.
TEST(FlashExitCode, FollowsTheOutcome) {
    struct Row {
        EUpdateState State;
        EUpdateFailure Failure;
        int ExitCode;
    };
    const Row rows[] = {
        {EUpdateState::Succeeded, EUpdateFailure::None, 0},
        {EUpdateState::Failed, EUpdateFailure::PortNotOpened, 3},
        {EUpdateState::Failed, EUpdateFailure::StepNotSent, 1},
        {EUpdateState::Failed, EUpdateFailure::NoResponse, 1},
        {EUpdateState::Failed, EUpdateFailure::VerificationFailed, 1},
        {EUpdateState::Failed, EUpdateFailure::FpgaError, 1},
        {EUpdateState::Failed, EUpdateFailure::ApplicationNotStarted, 1},
        {EUpdateState::Failed, EUpdateFailure::FpgaTimedOut, 1},
    };
    for (const Row& row : rows) {
        CUpdateOutcome outcome;
        outcome.State = row.State;
        outcome.Failure = row.Failure;
        EXPECT_EQ(ExitCodeOf(outcome), row.ExitCode) << UpdateFailureName(row.Failure);
    }
}

// The codes follow the shell's convention of 128 plus the signal number: SIGINT is 2, giving 130,
// and SIGTERM is 15, giving 143. With no step under way the sentence drops its "while" part.
TEST(InterruptedRun, ExitCodeAndClosingSentenceNameTheSignalAndTheStep) {
    CUpdateOutcome outcome;
    outcome.State = EUpdateState::Failed;
    outcome.Failure = EUpdateFailure::Interrupted;
    EXPECT_EQ(ExitCodeOf(outcome, SIGINT), 130);
    EXPECT_EQ(ExitCodeOf(outcome, SIGTERM), 143);
    EXPECT_EQ(InterruptedSentence(SIGINT, EUpdateStep::Programming),
              "Interrupted by SIGINT while programming. Operation failed");
    EXPECT_EQ(InterruptedSentence(SIGTERM, EUpdateStep::ServingFpga),
              "Interrupted by SIGTERM while serving the FPGA files. Operation failed");
    EXPECT_EQ(InterruptedSentence(SIGINT, EUpdateStep::None),
              "Interrupted by SIGINT. Operation failed");
}

}  // namespace
