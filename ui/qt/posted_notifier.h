// Carries the engine's notifications from its worker to the dialog's thread. The worker appends a
// copy to a queue and rings a doorbell: the signal Rung, connected queued to a method of the
// receiver, which runs on the receiver's thread and takes everything queued, oldest first. The
// data crosses under the queue's own lock; the doorbell carries nothing, and one ring serves every
// notification queued before the receiver takes them.
#pragma once

#include <QObject>
#include <atomic>
#include <deque>

#include "engine/notifier.h"
#include "ui/notification_queue.h"

class CPostedNotifier : public QObject, public CNotifier {
    Q_OBJECT

  public:
    // onRung: a method of receiver taking no arguments, called on the receiver's thread after
    // each ring. A ring still pending when the receiver is destroyed is dropped with it.
    template <typename Receiver>
    CPostedNotifier(Receiver* receiver, void (Receiver::*onRung)()) {
        connect(this, &CPostedNotifier::Rung, receiver, onRung, Qt::QueuedConnection);
    }

    // Any thread; never waits for the receiver.
    void PostNotification(const CEngineNotification& notification) override;

    // The receiver's thread: every notification posted so far, oldest first.
    std::deque<CEngineNotification> TakeAll();

  signals:
    void Rung();

  private:
    CNotificationQueue Queue;
    std::atomic<bool> DoorbellRung{false};
};
