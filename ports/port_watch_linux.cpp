#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "ports/port_watch.h"

namespace {

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The folder itself when it exists, else its nearest existing parent ("" when none).
std::string NearestExistingFolder(const std::string& folder) {
    std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
    std::error_code error;
    while (!path.empty()) {
        if (std::filesystem::is_directory(path, error)) {
            return path.string();
        }
        if (!path.has_relative_path()) {
            break;
        }
        path = path.parent_path();
    }
    return {};
}

}  // namespace

struct CPortWatch::CState {
    int Fd = -1;
};

CPortWatch::CPortWatch() : State(std::make_unique<CState>()) {
    State->Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

CPortWatch::~CPortWatch() {
    if (State->Fd >= 0) {
        close(State->Fd);
    }
}

void CPortWatch::WatchFolders(const std::vector<std::string>& folders) {
    if (State->Fd < 0) {
        return;
    }
    for (const std::string& folder : folders) {
        const std::string existing = NearestExistingFolder(folder);
        // A folder watched already keeps its watch; one that went away dropped its own.
        if (!existing.empty()) {
            inotify_add_watch(State->Fd, existing.c_str(), kFolderEvents);
        }
    }
}

bool CPortWatch::WaitForChange(std::chrono::milliseconds timeout) {
    if (State->Fd < 0) {
        pollfd none{};
        poll(&none, 0, static_cast<int>(timeout.count()));
        return false;
    }
    pollfd watch{State->Fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&watch, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return false;
    }
    // Every queued event is taken: the caller looks at the folders afresh anyway.
    alignas(inotify_event) char events[4096];
    while (read(State->Fd, events, sizeof events) > 0) {
    }
    return true;
}

bool CPortWatch::IsNotifying() const {
    return State->Fd >= 0;
}
