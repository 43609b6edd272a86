#include "ui/qt/posted_notifier.h"

void CPostedNotifier::PostNotification(const CEngineNotification& notification) {
    Queue.PostNotification(notification);
    if (!DoorbellRung.exchange(true)) {
        emit Rung();
    }
}

std::deque<CEngineNotification> CPostedNotifier::TakeAll() {
    // Re-armed before taking: a notification posted meanwhile rings again rather than waiting
    // unseen in the queue.
    DoorbellRung.store(false);
    return Queue.TakeAll();
}
