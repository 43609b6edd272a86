// Carries the engine's notifications from its worker to the thread that runs the workflow. The
// worker only appends (it never waits for the receiver); the front end's loop waits for work,
// takes everything queued and hands it to the workflow in the order posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "engine/notifier.h"

class CNotificationQueue : public CNotifier {
  public:
    // Any thread.
    void PostNotification(const CEngineNotification& notification) override;

    // Waits until at least one notification is queued, Wake is called, or the time-out passes.
    // True when notifications are queued.
    bool WaitForNotification(std::chrono::milliseconds timeout);

    // Ends a wait in progress (or the next one) early. Any thread.
    void Wake();

    // Every queued notification, oldest first; the queue is empty afterwards.
    std::deque<CEngineNotification> TakeAll();

    std::size_t Size() const;

  private:
    mutable std::mutex Lock;
    std::condition_variable Arrived;
    std::deque<CEngineNotification> Pending;
    bool WakeRequested = false;
};
