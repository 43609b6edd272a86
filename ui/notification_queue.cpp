/*
 * Queues notifications under one lock, and wakes the waiting thread only after releasing it, so
 * that thread does not wake straight into a held lock.
 */
#include "ui/notification_queue.h"

void CNotificationQueue::PostNotification(const CEngineNotification& notification) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Pending.push_back(notification);
    }
    Arrived.notify_one();
}

bool CNotificationQueue::WaitForNotification(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(Lock);
    // The condition is tested before sleeping, so an earlier post or Wake is not missed.
    Arrived.wait_for(guard, timeout, [this] { return !Pending.empty() || WakeRequested; });
    // One wait uses up the request, even when a notification ended that wait.
    WakeRequested = false;
    return !Pending.empty();
}

void CNotificationQueue::Wake() {
    {
        std::lock_guard<std::mutex> guard(Lock);
        WakeRequested = true;
    }
    Arrived.notify_one();
}

std::deque<CEngineNotification> CNotificationQueue::TakeAll() {
    std::lock_guard<std::mutex> guard(Lock);
    std::deque<CEngineNotification> taken;
    taken.swap(Pending);
    return taken;
}

std::size_t CNotificationQueue::Size() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Pending.size();
}
