// Shared pieces of the engine tests: a recording notifier and an engine with no ports.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <vector>

#include "engine/notifier.h"
#include "engine/updater.h"

// An event by name in a failed check's message.
inline void PrintTo(EEngineEvent event, std::ostream* os) {
    static constexpr const char* kNames[] = {
        "Response", "TransmitFailure", "ErrorAnswer",         "FrameSent",
        "LinkHint", "StreamEnd",       "FpgaRequestsStalled", "PortFailed"};
    *os << kNames[static_cast<int>(event)];
}

class CRecordingNotifier : public CNotifier {
  public:
    void PostNotification(const CEngineNotification& notification) override {
        std::lock_guard<std::mutex> guard(Lock);
        Received.push_back(notification);
        Changed.notify_all();
    }
    std::vector<CEngineNotification> All() const {
        std::lock_guard<std::mutex> guard(Lock);
        return Received;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(Lock);
        Received.clear();
    }
    // Waits until `count` notifications have arrived; false on time-out.
    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> guard(Lock);
        return Changed.wait_for(guard, timeout, [&] { return Received.size() >= count; });
    }

  private:
    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::vector<CEngineNotification> Received;
};

inline CUpdaterSettings NoPortSettings() {
    return CUpdaterSettings{};
}
