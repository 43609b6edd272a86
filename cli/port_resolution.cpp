/*
 * Settles which ports a run uses, or ends the run with an exit code before a port is used.
 * ResolvePorts first refuses contradictory selections, then scans; with a wait set it hands the
 * selectors not yet present to WaitForPorts and scans again afterwards, because the first result
 * is out of date by then. Failures go through EndBeforeStart, whose result becomes the exit code.
 * The order matters: usage mistakes are caught before a wait could begin.
 */
#include "cli/port_resolution.h"

#include <algorithm>
#include <cstdio>

#include "cli/early_end.h"
#include "cli/json_line.h"
#include "ports/port_wait.h"
#include "runner/exit_codes.h"

namespace {

std::string JoinTexts(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        joined += (joined.empty() ? "" : ", ") + text;
    }
    return joined;
}

std::string NotFoundInTime(const std::vector<std::string>& selectors, const char* limit) {
    return "no port matching " + JoinTexts(selectors) + " could be opened within " + limit;
}

// Waits as --wait says for what missing names. Nothing, with the code, when the wait ends without
// them.
std::optional<int> WaitForPorts(const CFlashOptions& options, const CPortScanner& scanner,
                                const std::vector<std::string>& missing, CConsoleStreams& streams,
                                const CStopRequest& stop) {
    // The wait is kept in milliseconds; %g drops trailing zeros, so 2000 gives "2 s" and 1500
    // gives "1.5 s".
    const double seconds = static_cast<double>(options.Wait->count()) / 1000.0;
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g s", seconds);
    if (options.Json) {
        streams.WriteOut(CJsonLine("waiting")
                             .AddString("ports", JoinTexts(missing))
                             .AddFixed("seconds", seconds, 3)
                             .Text());
    } else {
        streams.WriteErr("varnel-flash: waiting up to " + std::string(limit) +
                         " for a port matching " + JoinTexts(missing));
    }
    const auto found = WaitForMatchingPorts(scanner, *options.Wait, &stop);
    // The stop is looked at before the result, so an interrupted wait ends the run even if ports
    // were found at the same moment.
    if (const int signal = stop.Signal(); signal != 0) {
        return EndBeforeStart(streams, options.Json, ExitCodeOfSignal(signal),
                              "interrupted by " + SignalName(signal) + " while waiting for ports");
    }
    if (!found) {
        // A wait that ran out may still have brought some of the ports. The new scan tells: with
        // at least one present, nullopt lets ResolvePorts go on; with none, the message names what
        // is still missing.
        std::vector<std::string> still;
        const std::vector<CChosenPort> came = scanner.ScanPresent(&still);
        // What came is flashed, and each selector still missing fails as a port of its own;
        // with nothing come, the run ends here.
        if (came.empty()) {
            return EndBeforeStart(streams, options.Json, kExitPortFailed,
                                  NotFoundInTime(still.empty() ? missing : still, limit));
        }
    }
    return std::nullopt;
}

}  // namespace

// code is written only on the paths that return nullopt; on success the caller's value stays as it
// was.
std::optional<std::vector<CChosenPort>> ResolvePorts(const CFlashOptions& options,
                                                     const CPortSource& ports,
                                                     CConsoleStreams& streams,
                                                     const CStopRequest& stop, int& code,
                                                     std::vector<CMissingPort>* missingPorts) {
    const std::vector<std::string>& given = options.PortPaths;
    const bool all = std::find(given.begin(), given.end(), CFlashOptions::kAllPorts) != given.end();
    if (all && given.size() > 1) {
        code =
            EndBeforeStart(streams, options.Json, kExitUsage, "--port all takes no other --port");
        return std::nullopt;
    }
    // The same port named twice is a mistake in the command.
    if (const std::string twice = PortGivenTwice(options.Selectors); !twice.empty()) {
        code = EndBeforeStart(streams, options.Json, kExitUsage, twice);
        return std::nullopt;
    }

    const CPortScanner scanner(options.Selectors, ports);
    std::vector<std::string> unmatched;
    std::vector<CChosenPort> chosen = scanner.Scan(&unmatched);
    if (options.Wait) {
        std::vector<std::string> missing;
        // Just the list of missing selectors is wanted here. Unlike Scan, this counts a plain path
        // that does not exist as missing, so it is waited for as well.
        scanner.ScanPresent(&missing);
        if (!missing.empty()) {
            if (const std::optional<int> ended =
                    WaitForPorts(options, scanner, missing, streams, stop)) {
                code = *ended;
                return std::nullopt;
            }
        }
        unmatched.clear();
        chosen = scanner.ScanPresent(&unmatched);
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g s",
                      static_cast<double>(options.Wait->count()) / 1000.0);
        for (const std::string& selector : unmatched) {
            if (missingPorts != nullptr) {
                missingPorts->push_back({selector, NotFoundInTime({selector}, limit)});
            }
        }
        // Once handed to missingPorts, these selectors must not end the run at the check below;
        // the returned list can even be empty if the ports vanished after the wait. Without
        // missingPorts they stay and end the run.
        if (missingPorts != nullptr) {
            unmatched.clear();
        }
    }
    if (chosen.empty() && all) {
        std::string text = "no serial ports found";
        // Ports listed although none was chosen mean that "all" left them out, which needs another
        // message than a machine without ports.
        if (!ports.ListPorts().empty()) {
            text +=
                " but the system console, which --port all leaves out (name it with "
                "--port to use it)";
        }
        code = EndBeforeStart(streams, options.Json, kExitPortFailed, text);
        return std::nullopt;
    }
    // A glob or an identity that matches nothing now (a port named as it stands is opened and
    // tells its own failure).
    unmatched.erase(std::remove(unmatched.begin(), unmatched.end(), CFlashOptions::kAllPorts),
                    unmatched.end());
    if (!unmatched.empty()) {
        code = EndBeforeStart(
            streams, options.Json, kExitPortFailed,
            "no port matches " + JoinTexts(unmatched) + " (--wait SECONDS waits for one)");
        return std::nullopt;
    }
    return chosen;
}
