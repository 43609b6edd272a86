// What one unit's run tells as it goes and how it ended: a reporter turns it into text for people
// or JSON lines for programs (varnel-flash's CTextReporter, CJsonReporter), or hands it to a
// caller's callbacks. The session calls it on the unit's own thread; the reporters of several
// units share nothing of the runner's.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/link_hint.h"
#include "runner/unit_record.h"
#include "ui/progress.h"
#include "ui/update_outcome.h"

// What a loaded file holds that its rules took but the user should know: "outside-flash" (data
// left out) or "given-twice" (the same address with other data, the later kept), the sentence
// and the bytes concerned.
struct CFileHint {
    std::string Kind;
    std::string Text;  // "MCU file fw.hex: 48 data bytes lie outside the device's flash ..."
    std::uint64_t Bytes = 0;
};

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
    // What a loaded file holds that the user should know (each at most once per run).
    virtual void FileHint(const CFileHint& /*hint*/) {}
    // A reading of the workflow's progress, on every turn of the session's loop.
    virtual void Progress(const CProgress& /*progress*/, Clock::time_point /*now*/) {}
    // The programming, or one FPGA file's serving, is done whole: done is its end, at its total
    // (the engine's own counters stop short of it).
    virtual void PartDone(const CProgress& /*done*/) {}
    // The run is over; nothing follows.
    virtual void Finished(const CUnitRecord& /*result*/) {}
};
