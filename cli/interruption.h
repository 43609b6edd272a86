// Ctrl-C and SIGTERM (Ctrl-C and Ctrl-Break on a Windows console) ask varnel-flash to stop, and
// it stops with a record instead of dying mid-sentence: every session sees the request on its next
// turn, ends its update as interrupted, stops sending, closes its port, writes out its trace and
// tells its result; the summary follows and the program exits with 128 + the signal's number.
//
// The handler does nothing but store the signal's number in a lock-free atomic (all a handler may
// safely do); the sessions read it. It is installed for one signal only: a second Ctrl-C, for a
// run that does not stop, ends the program at once as the system would have.
#pragma once

#include <atomic>
#include <string>

// A request to stop: the signal that asked for it. Any thread, and a signal handler, may request;
// the first request stands.
class CStopRequest {
  public:
    // SIGINT or SIGTERM once a stop was asked for; 0 until then.
    int Signal() const { return Requested.load(std::memory_order_relaxed); }
    void Request(int signal) {
        int none = 0;
        Requested.compare_exchange_strong(none, signal, std::memory_order_relaxed);
    }
    void Clear() { Requested.store(0, std::memory_order_relaxed); }

  private:
    static_assert(std::atomic<int>::is_always_lock_free, "a signal handler must not take a lock");
    std::atomic<int> Requested{0};
};

// While it lives, SIGINT and SIGTERM request a stop of the process's CStopRequest (cleared when
// it begins) instead of ending the program; the former handlers come back when it ends. One at a
// time.
class CInterruptHandlers {
  public:
    CInterruptHandlers();
    ~CInterruptHandlers();
    CInterruptHandlers(const CInterruptHandlers&) = delete;
    CInterruptHandlers& operator=(const CInterruptHandlers&) = delete;

    // What the handlers request.
    static const CStopRequest& Request();
};

// "SIGINT", "SIGTERM", or "signal N".
std::string SignalName(int signal);
