/*
 * Notices port changes by comparing the current list of COM names with the one remembered from the
 * last change. The first list is taken at construction, so a port that comes between then and the
 * first wait is reported by that wait.
 */
#include <windows.h>

#include <algorithm>

#include "ports/port_watch.h"
#include "ports/windows_ports.h"

// Windows tells of new ports by window messages only; the registry's list is read instead.
struct CPortWatch::CState {
    std::vector<std::string> Known;
};

CPortWatch::CPortWatch() : State(std::make_unique<CState>()) {
    State->Known = ListComPortNames();
}

CPortWatch::~CPortWatch() = default;

void CPortWatch::WatchFolders(const std::vector<std::string>& /*folders*/) {}

bool CPortWatch::WaitForChange(std::chrono::milliseconds timeout) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    for (;;) {
        std::vector<std::string> now = ListComPortNames();
        // The new list is remembered before returning, so each change is reported once.
        if (now != State->Known) {
            State->Known = std::move(now);
            return true;
        }
        const ULONGLONG tick = GetTickCount64();
        // The list is read before the time is tested: a timeout of 0 still looks once, and one of
        // 600 ms sleeps about 250, 250 and 100 ms, then looks a last time.
        if (tick >= end) {
            return false;
        }
        Sleep(static_cast<DWORD>(
            std::min<ULONGLONG>(end - tick, static_cast<ULONGLONG>(kRegistryPoll.count()))));
    }
}

bool CPortWatch::IsNotifying() const {
    return true;
}
