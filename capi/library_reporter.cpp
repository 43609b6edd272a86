/*
 * Passes the runner's events on to the caller's callbacks and keeps sentences and hints for the
 * result. Steps arrive by two routes: a changed outcome names a workflow step, while progress
 * readings name the parts that are measured in counts. Both routes meet in Begin, which holds the
 * one current step, so a name repeated in a row is not announced again and a new one starts its
 * count from 0.
 */
#include "capi/library_reporter.h"

#include <algorithm>

#include "ui/update_outcome.h"

void CLibraryReporter::Sentence(const std::string& text) {
    Sentences.push_back(text);
    if (Callbacks != nullptr && Callbacks->sentence != nullptr) {
        Callbacks->sentence(Callbacks->user_data, text.c_str());
    }
}

void CLibraryReporter::Hint(const CLinkHint& hint) {
    Hints.push_back(hint.Text);
    if (Callbacks != nullptr && Callbacks->hint != nullptr) {
        Callbacks->hint(Callbacks->user_data, hint.Text.c_str());
    }
}

void CLibraryReporter::OutcomeChanged(const CUpdateOutcome& outcome) {
    // The FPGA files are told as parts of their own, from the progress readings.
    if (outcome.State == EUpdateState::Running && outcome.Step != EUpdateStep::ServingFpga &&
        outcome.Step != EUpdateStep::None) {
        Begin(UpdateStepName(outcome.Step));
    }
}

const char* CLibraryReporter::PartOf(const CProgress& progress) {
    if (progress.Step == EProgressStep::Programming) {
        return "programming";
    }
    if (progress.Step == EProgressStep::ServingFpga) {
        switch (progress.File) {
            case EProgressFile::Algo:
                return "serving-algo";
            case EProgressFile::Data:
                return "serving-data";
            case EProgressFile::None:
                break;
        }
    }
    return nullptr;
}

void CLibraryReporter::Progress(const CProgress& progress, Clock::time_point /*now*/) {
    const char* part = PartOf(progress);
    if (part == nullptr || progress.Total <= 0 || PartsDone.count(part) != 0) {
        return;
    }
    Begin(part);
    const auto total = static_cast<std::uint64_t>(progress.Total);
    // The engine's counters may run ahead of a total for a moment; a part is told whole once.
    const std::uint64_t done =
        progress.Done <= 0 ? 0 : std::min(static_cast<std::uint64_t>(progress.Done), total - 1);
    if (done > CurrentDone) {
        TellProgress(part, done, total);
    }
}

void CLibraryReporter::PartDone(const CProgress& done) {
    const char* part = PartOf(done);
    // The insertion comes last, so a reading without a total does not mark the part done. Once
    // marked, further readings of it are dropped here and in Progress.
    if (part == nullptr || done.Total <= 0 || !PartsDone.insert(part).second) {
        return;
    }
    Begin(part);
    const auto total = static_cast<std::uint64_t>(done.Total);
    TellProgress(part, total, total);
}

void CLibraryReporter::Begin(const std::string& step) {
    if (step == Current) {
        return;
    }
    Current = step;
    CurrentDone = 0;
    TellProgress(step, 0, 0);
}

void CLibraryReporter::TellProgress(const std::string& step, std::uint64_t done,
                                    std::uint64_t total) {
    CurrentDone = done;
    if (Callbacks != nullptr && Callbacks->progress != nullptr) {
        Callbacks->progress(Callbacks->user_data, step.c_str(), done, total);
    }
}
