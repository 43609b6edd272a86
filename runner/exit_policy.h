// How a run of varnel-flash ends, read from the workflow's outcome (CUpdateOutcome): its exit
// code, and the command line's own bounds on the two waits that no device answer ends:
// - once verified, RUN_APPLICATION must go out within kRunApplicationBound;
// - with the FPGA files, the device must ask for data at least once every FPGA time-out (from the
//   verification on, and again after each request).
// A dialog waits as long as the user likes; a command line on a production bench must end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "ui/update_outcome.h"

// 0 succeeded, 3 the port could not be opened, 128 + stopSignal when the user interrupted it
// (stopSignal: the signal that did), 1 any other failure (runner/exit_codes.h).
int ExitCodeOf(const CUpdateOutcome& outcome, int stopSignal = 0);

// The closing sentence of an update interrupted at a step, e.g. "Interrupted by SIGINT while
// programming. Operation failed".
std::string InterruptedSentence(int signal, EUpdateStep step);

class CFlashDeadline {
  public:
    using Clock = std::chrono::steady_clock;

    // How long RUN_APPLICATION may take to leave once verification succeeded.
    static constexpr std::chrono::milliseconds kRunApplicationBound{2000};

    CFlashDeadline(bool fpgaEnabled, std::chrono::milliseconds fpgaTimeout);

    // Looks at the outcome (on every turn of the loop). Returns the failure to abandon the update
    // with once the wait it is in has run out; EUpdateFailure::None while there is time.
    EUpdateFailure Check(const CUpdateOutcome& outcome, Clock::time_point now);

    // The command line's own closing sentence for such a failure.
    std::string ClosingSentence(EUpdateFailure failure) const;

  private:
    const bool FpgaEnabled;
    const std::chrono::milliseconds FpgaTimeout;
    // What the wait in progress began with; it begins again when either moves.
    bool Waiting = false;
    EUpdateStep WaitStep = EUpdateStep::None;
    std::uint32_t WaitRequests = 0;
    Clock::time_point WaitStart{};
};
