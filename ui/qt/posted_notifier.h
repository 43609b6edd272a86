// Carries the engine's notifications from its worker to the dialog's thread. The worker appends a
// copy to a queue and rings a doorbell: a queued call of a slot on the receiver, which runs on the
// receiver's thread and takes everything queued, oldest first. The data crosses under the queue's
// own lock; the doorbell carries nothing, and one ring serves every notification queued before
// the receiver takes them.
#pragma once

#include <QObject>
#include <atomic>
#include <deque>

#include "engine/notifier.h"
#include "ui/notification_queue.h"

class CPostedNotifier : public CNotifier {
  public:
    // slot: the name of a slot or Q_INVOKABLE method of receiver taking no arguments. A doorbell
    // still pending when the receiver is destroyed is dropped with it.
    CPostedNotifier(QObject* receiver, const char* slot) : Receiver(receiver), Slot(slot) {}

    // Any thread; never waits for the receiver.
    void PostNotification(const CEngineNotification& notification) override;

    // The receiver's thread: every notification posted so far, oldest first.
    std::deque<CEngineNotification> TakeAll();

  private:
    QObject* const Receiver;
    const char* const Slot;
    CNotificationQueue Queue;
    std::atomic<bool> DoorbellRung{false};
};
