/*
 * Takes one job from the caller's values to a result, on the calling thread. The callbacks'
 * version, the job, the port, the claim on its device, an early cancel and the trace file are
 * settled in that order, and each can end the call with a result before the unit runner starts.
 * After the run the result is put together from two sources: the runner's record, and the reporter
 * that gathered sentences and hints meanwhile.
 */
#include "capi/library_run.h"

#include <atomic>
#include <csignal>
#include <optional>

#include "capi/library_reporter.h"
#include "capi/port_claims.h"
#include "ports/port_scan.h"
#include "ports/port_selector.h"
#include "runner/exit_codes.h"
#include "runner/trace_output.h"
#include "runner/unit_runner.h"

namespace {

// The one port text names, or the refusal: a path is taken as it stands (the link says whether
// it opens), a selector must match exactly one port now.
std::optional<CChosenPort> ChoosePort(const std::string& text, CLibraryResult& refusal) {
    if (text.empty()) {
        refusal = RefusedResult(text, "input", kExitUsage, "no port given");
        return std::nullopt;
    }
    std::string reason;
    const std::optional<CPortSelector> selector = ParsePortSelector(text, reason);
    if (!selector) {
        refusal = RefusedResult(text, "input", kExitUsage, "port " + text + ": " + reason);
        return std::nullopt;
    }
    if (selector->Kind == EPortSelectorKind::Path) {
        return NamedPort(text);
    }
    if (selector->Kind == EPortSelectorKind::All) {
        refusal = RefusedResult(text, "input", kExitUsage, "a job runs on one port, not on all");
        return std::nullopt;
    }
    // A selector is resolved against the ports present at this moment, so the same text may name
    // another port, or none, in a later run.
    const std::vector<CChosenPort> found = CPortScanner({*selector}).ScanPresent();
    if (found.empty()) {
        refusal = RefusedResult(text, "port-not-found", kExitPortFailed, "no port matches " + text);
        return std::nullopt;
    }
    if (found.size() > 1) {
        std::string paths;
        for (const CChosenPort& port : found) {
            paths += (paths.empty() ? "" : ", ") + port.Port.Path;
        }
        refusal = RefusedResult(text, "input", kExitUsage,
                                text + " matches " + std::to_string(found.size()) + " ports (" +
                                    paths + "): a job runs on one");
        return std::nullopt;
    }
    return found.front();
}

}  // namespace

int CancelSignal() {
    return SIGINT;
}

CLibraryResult RunLibraryJob(const CLibraryJob& job, const std::string& port,
                             const varnel_callbacks* callbacks, const CStopRequest* stop) {
    // Checked before anything else in the callbacks is used: a refusal here calls none of them.
    if (callbacks != nullptr && callbacks->version != VARNEL_CALLBACKS_VERSION) {
        return RefusedResult(port, "input", kExitUsage,
                             "callbacks of version " + std::to_string(callbacks->version) +
                                 "; this library takes version " +
                                 std::to_string(VARNEL_CALLBACKS_VERSION));
    }
    CUnitJob unitJob;
    if (const std::optional<std::string> fault = CheckLibraryJob(job, unitJob)) {
        return RefusedResult(port, "input", kExitUsage, *fault);
    }
    CLibraryResult refusal;
    const std::optional<CChosenPort> chosen = ChoosePort(port, refusal);
    if (!chosen) {
        return refusal;
    }
    // A named object, so that the device stays claimed until this function returns, by whichever
    // way; a temporary would give it back at once.
    const CPortClaim claim(chosen->Port.Path);
    if (!claim.Held()) {
        return RefusedResult(port, "port-busy", kExitPortFailed,
                             "port " + chosen->Port.Path + ": another job runs on it");
    }
    if (stop != nullptr && stop->Signal() != 0) {
        CLibraryResult interrupted = RefusedResult(
            port, "interrupted", ExitCodeOfSignal(stop->Signal()), "cancelled before it began");
        interrupted.Refused = false;  // the job was good; nothing was sent all the same
        return interrupted;
    }
    // Opened only after the claim, so a job refused as busy leaves the trace file alone. It is
    // declared outside the if because settings keeps a pointer to it during RunUnit.
    CTraceFile trace;
    if (job.TracePath) {
        std::string reason;
        if (!trace.Open(*job.TracePath, chosen->Port.Path, reason)) {
            return RefusedResult(port, "input", kExitUsage,
                                 "trace file " + *job.TracePath + ": " + reason);
        }
    }
    CLibraryReporter reporter(callbacks);
    CUnitSettings settings;
    settings.Trace = job.TracePath ? &trace : nullptr;
    settings.Stop = stop;
    // Each unit of this process is told its own number (a stamp's program reads it).
    static std::atomic<int> unitsStarted{0};
    // fetch_add returns the count before the addition, so the first unit gets 1 and two threads
    // never share a number. Runs refused above use none up.
    settings.UnitNumber = unitsStarted.fetch_add(1) + 1;
    const CUnitRecord record = RunUnit(unitJob, *chosen, reporter, settings);
    CLibraryResult result = ResultOfRecord(record);
    result.Sentences = reporter.GetSentences();
    result.Hints = reporter.GetHints();
    return result;
}
