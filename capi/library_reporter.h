// A unit's run told to the library's caller: its sentences, hints and progress go to the
// caller's callbacks (on the unit's own thread, while the run lasts) and are kept for the result.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "runner/run_reporter.h"
#include "varnel/varnel.h"

class CLibraryReporter : public CRunReporter {
  public:
    // callbacks may be null; it must outlive the reporter.
    explicit CLibraryReporter(const varnel_callbacks* callbacks) : Callbacks(callbacks) {}

    const std::vector<std::string>& GetSentences() const { return Sentences; }
    const std::vector<std::string>& GetHints() const { return Hints; }

    // CRunReporter
    void Sentence(const std::string& text) override;
    void Error(const std::string& /*text*/) override {}  // the record keeps the first one
    void OutcomeChanged(const CUpdateOutcome& outcome) override;
    void Hint(const CLinkHint& hint) override;
    void Progress(const CProgress& progress, Clock::time_point now) override;
    void PartDone(const CProgress& done) override;

  private:
    // The part a reading measures ("programming", "serving-algo", "serving-data"), or nullptr.
    static const char* PartOf(const CProgress& progress);
    // Tells a step (or part) that begins with done = total = 0, once.
    void Begin(const std::string& step);
    void TellProgress(const std::string& step, std::uint64_t done, std::uint64_t total);

    const varnel_callbacks* Callbacks;
    std::vector<std::string> Sentences;
    std::vector<std::string> Hints;
    std::string Current;            // the step or part told last
    std::uint64_t CurrentDone = 0;  // how far it was told
    std::set<std::string> PartsDone;
};
