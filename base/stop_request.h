// A request to stop a run (Ctrl-C, SIGTERM, a caller's cancel): the signal that asked for it.
// Whatever waits or runs reads it on each of its turns and ends the way its own time limits do.
#pragma once

#include <atomic>
#include <string>

// A request to stop: the signal that asked for it. Any thread, and a signal handler, may request;
// the first request stands.
class CStopRequest {
  public:
    // SIGINT or SIGTERM once a stop was asked for; 0 until then.
    int Signal() const { return Requested.load(std::memory_order_relaxed); }
    // How many times a stop was asked for.
    int Count() const { return Requests.load(std::memory_order_relaxed); }
    void Request(int signal) {
        int none = 0;
        Requested.compare_exchange_strong(none, signal, std::memory_order_relaxed);
        Requests.fetch_add(1, std::memory_order_relaxed);
    }
    void Clear() {
        Requested.store(0, std::memory_order_relaxed);
        Requests.store(0, std::memory_order_relaxed);
    }

  private:
    static_assert(std::atomic<int>::is_always_lock_free, "a signal handler must not take a lock");
    std::atomic<int> Requested{0};
    std::atomic<int> Requests{0};
};

// "SIGINT", "SIGTERM", or "signal N".
std::string SignalName(int signal);
