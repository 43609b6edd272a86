#include "ui/qt/posted_notifier.h"

#include <QMetaObject>

void CPostedNotifier::PostNotification(const CEngineNotification& notification) {
    Queue.PostNotification(notification);
    if (!DoorbellRung.exchange(true)) {
        // Receiver is the call's context: the call runs on its thread, or not at all once it is
        // gone.
        QMetaObject::invokeMethod(Receiver, Doorbell, Qt::QueuedConnection);
    }
}

std::deque<CEngineNotification> CPostedNotifier::TakeAll() {
    // Re-armed before taking: a notification posted meanwhile rings again rather than waiting
    // unseen in the queue.
    DoorbellRung.store(false);
    return Queue.TakeAll();
}
