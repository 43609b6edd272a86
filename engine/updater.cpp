#include "engine/updater.h"

#include <chrono>

#include "engine/log.h"

CUpdater::CUpdater(const CUpdaterSettings& settings)
    : Files(settings.Chooser),
      FpgaEnabled(settings.FpgaEnabled),
      FixedTurnLoop(settings.FixedTurnLoop),
      Link(settings.Ports ? CSerialLink(*settings.Ports, settings.Presenter)
                          : CSerialLink(settings.Presenter)) {}

CUpdater::~CUpdater() {
    StopWorker();
    if (Link.IsOpen()) {
        Link.Close();
    }
    // Files closes its open streams when it is destroyed.
}

void CUpdater::SetMcuFileLoaded(std::uint8_t value) {
    if (value == 0 || value == 1) {
        McuFileLoaded = value;
    }
}

void CUpdater::SetVmeFilesLoaded(std::uint8_t value) {
    if (value == 0 || value == 1) {
        VmeFilesLoaded = value;
    }
}

void CUpdater::SetProtocolMode(std::uint8_t mode) {
    if (mode == PROTOCOL_MODE_BOOTLOADER || mode == PROTOCOL_MODE_FPGA) {
        ProtocolMode = mode;
    }
}

bool CUpdater::LoadHexFile_FW(std::int32_t& lineCount) {
    if (Files.LoadHexFile(lineCount)) {
        Log("[LoadHexFile_FW] file HEX ready\n");
        McuFileLoaded = 1;
        return true;
    }
    McuFileLoaded = 0;
    return false;
}

bool CUpdater::LoadHexFile_FPGA(std::int32_t& size, char type) {
    if (Files.LoadHexFile_vme(size, type)) {
        Log("[LoadHexFile_FPGA] file VME ready type [%c]\n", type);
        return true;
    }
    return false;
}

void CUpdater::Post(std::uint32_t message, std::uint32_t code, const std::uint8_t* data,
                    std::uint8_t dataLength) {
    CEngineNotification notification;
    notification.Message = message;
    notification.Code = code;
    for (std::uint8_t i = 0; i < dataLength && i < notification.Data.size(); ++i) {
        notification.Data[i] = data[i];
        notification.DataLength = static_cast<std::uint8_t>(i + 1);
    }
    if (CNotifier* notifier = NotifyWindow.load()) {
        notifier->PostNotification(notification);
    }
}

std::uint64_t CUpdater::TickMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
