#include "ui/qt/posted_notifier.h"

#include <QMetaObject>

void CPostedNotifier::PostNotification(const CEngineNotification& notification) {
    Queue.PostNotification(notification);
    if (!DoorbellRung.exchange(true)) {
        QMetaObject::invokeMethod(Receiver, Slot, Qt::QueuedConnection);
    }
}

std::deque<CEngineNotification> CPostedNotifier::TakeAll() {
    // Re-armed before taking: a notification posted meanwhile rings again rather than waiting
    // unseen in the queue.
    DoorbellRung.store(false);
    return Queue.TakeAll();
}
