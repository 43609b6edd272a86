// The response handler: what the engine does with each valid frame from the device.
#include "engine/log.h"
#include "engine/updater.h"

void CUpdater::HandleResponse() {}

void CUpdater::MemData_ReqFpga() {}
