// What one port's run tells as it goes and how it ended: a reporter turns it into text for
// people (CTextReporter) or JSON lines for programs (CJsonReporter). The session calls it on the
// port's own thread; the reporters of several ports share only the console streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/progress_bar.h"
#include "engine/link_hint.h"
#include "ui/update_outcome.h"

// How one port's run ended, for the summary table and the JSON result.
struct CPortResult {
    std::string Port;
    int ExitCode = 0;
    CUpdateOutcome Outcome;
    std::chrono::milliseconds Elapsed{0};
    // The MCU image's bytes, once erased and programmed (0 when the firmware was left as it was),
    // plus the FPGA files' bytes served to the application.
    std::uint64_t BytesWritten = 0;
    std::string Error;  // the problem told on standard error, if any (the first one)
    // The MCU image's CRC-16 once the device has shown that it holds the image (verified after
    // programming, or found current by a comparison); nothing otherwise.
    std::optional<std::uint16_t> VerifiedCrc;
    // A check of the command line's own that ended the run before the port was opened, by its
    // machine-readable name ("identity-changed"); empty otherwise.
    std::string Refused;

    bool Succeeded() const { return ExitCode == 0; }
};

// The run's failure by its machine-readable name: the command line's check that refused it, or
// the update's failure ("none" when it succeeded).
inline std::string FailureName(const CPortResult& result) {
    return result.Refused.empty() ? UpdateFailureName(result.Outcome.Failure) : result.Refused;
}

class CRunReporter {
  public:
    using Clock = std::chrono::steady_clock;

    virtual ~CRunReporter() = default;

    // A sentence of the log box.
    virtual void Sentence(const std::string& text) = 0;
    // A problem the user must read (a file or a port that failed), without the program's name.
    virtual void Error(const std::string& text) = 0;
    // The run begins (before the files are loaded).
    virtual void Started() {}
    // The workflow's outcome changed (a step began, the update ended).
    virtual void OutcomeChanged(const CUpdateOutcome& /*outcome*/) {}
    // A hint about the link (at most one per run): what holds the answers back, how to fix it.
    virtual void Hint(const CLinkHint& /*hint*/) {}
    // A reading of the workflow's progress, on every turn of the session's loop.
    virtual void Progress(const CProgress& /*progress*/, Clock::time_point /*now*/) {}
    // The programming, or one FPGA file's serving, is done whole: done is its end, at its total
    // (the engine's own counters stop short of it).
    virtual void PartDone(const CProgress& /*done*/) {}
    // The run is over; nothing follows.
    virtual void Finished(const CPortResult& /*result*/) {}
};
