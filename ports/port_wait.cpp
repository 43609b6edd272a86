/*
 * Scans for the chosen ports in a loop until each selector has a match and each match can be
 * opened. Between scans it sleeps on a port watch, in short slices so that the deadline and a stop
 * request are noticed.
 */
#include "ports/port_wait.h"

#include <algorithm>

#include "ports/port_watch.h"

namespace {

// The longest a look at the ports waits for a notification; a port that cannot be opened yet
// is looked at again sooner.
constexpr std::chrono::milliseconds kLongestWait{250};
constexpr std::chrono::milliseconds kReadyRecheck{20};

}  // namespace

std::optional<std::vector<CChosenPort>> WaitForMatchingPorts(const CPortScanner& scanner,
                                                             std::chrono::milliseconds timeout,
                                                             const CStopRequest* stop) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    CPortWatch watch;
    for (;;) {
        // Set before the scan, so that a port arriving while the scan runs still ends the wait
        // below.
        watch.WatchFolders(scanner.Folders());
        std::vector<std::string> unmatched;
        const std::vector<CChosenPort> present = scanner.ScanPresent(&unmatched);
        const bool allReady = std::all_of(
            present.begin(), present.end(),
            [&](const CChosenPort& port) { return scanner.Source().IsReady(port.Port.Path); });
        // Both tests are needed: allReady is also true when nothing matched at all.
        if (unmatched.empty() && allReady) {
            return present;
        }
        const auto now = Clock::now();
        // Tested after the scan, so even a timeout of zero gets one full look.
        if (now >= deadline || (stop != nullptr && stop->Signal() != 0)) {
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // With 100 ms left this waits up to 100 ms for a missing port, but only 20 ms for one that
        // is present and not yet ready.
        watch.WaitForChange(std::min(left, allReady ? kLongestWait : kReadyRecheck));
    }
}
