// Tells a station that serial ports may have come or gone, so that a unit plugged in is noticed
// at once rather than at the next poll. Linux: inotify on the folders given (a folder that does
// not exist yet, such as /dev/serial/by-id before the first USB adapter, is watched through its
// nearest existing parent); Windows: the registry's list of serial ports, read every 250 ms.
// Elsewhere, or when the system refuses a watch, WaitForChange only times out and the caller's
// own periodic rescan finds the ports.
//
//   CPortWatch watch;
//   watch.WatchFolders({"/dev", "/dev/serial/by-id"});
//   while (running) {
//       if (watch.WaitForChange(100ms)) { rescan(); watch.WatchFolders(...); }
//   }
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class CPortWatch {
  public:
    // How often Windows' list of ports is read.
    static constexpr std::chrono::milliseconds kRegistryPoll{250};

    CPortWatch();
    ~CPortWatch();
    CPortWatch(const CPortWatch&) = delete;
    CPortWatch& operator=(const CPortWatch&) = delete;

    // Watches these folders for entries that come, go or change (Linux; the list of ports
    // elsewhere). Call it again after each change: a folder that has appeared since is then
    // watched itself.
    void WatchFolders(const std::vector<std::string>& folders);
    // Waits up to timeout; true as soon as something changed since the last call (the caller
    // rescans), false when the time ran out.
    bool WaitForChange(std::chrono::milliseconds timeout);
    // False when changes are not notified here (the caller's rescan is all there is).
    bool IsNotifying() const;

  private:
    struct CState;
    std::unique_ptr<CState> State;
};
