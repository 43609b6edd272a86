// The link task: the worker loop that receives, dispatches, transmits and retransmits.
#include "engine/log.h"
#include "engine/updater.h"

void CUpdater::StartWorker(CNotifier* notifier) {
    NotifyWindow = notifier;
}

void CUpdater::StopWorker() {}

void CUpdater::TransmitTask() {}

void CUpdater::PollReceive(bool /*tick*/) {}

void CUpdater::TransmitStep(bool /*tick*/) {}

void CUpdater::HandleNoResponse() {}
