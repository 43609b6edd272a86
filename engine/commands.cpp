// The command builder: lays out each host payload, then encodes it for the wire.
#include "engine/log.h"
#include "engine/updater.h"

bool CUpdater::SendCommand(std::uint8_t command, std::uint16_t /*retries*/,
                           std::uint16_t /*timeoutMs*/) {
    LastSentCommand = command;
    return false;
}

void CUpdater::GetProgress(std::uint32_t& current, std::uint32_t& total) const {
    current = 0;
    total = 0;
}
