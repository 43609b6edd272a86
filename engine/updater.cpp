#include "engine/updater.h"

#include "base/log.h"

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

CLoadResult CUpdater::LoadHexFile_FW() {
    CLoadResult result = Files.LoadHexFile();
    if (result.IsLoaded()) {
        // A file whose data all falls outside the flash image (blank lines, another memory)
        // would erase the device and then verify an empty span as a match: refuse it.
        std::uint32_t start = 0;
        std::uint32_t length = 0;
        std::uint16_t crc = 0;
        Files.GetImageCrc(start, length, crc);
        if (length == 0) {
            Files.ForgetHexFile();
            result.Fault = ELoadFault::NoFlashData;
            Log("[LoadHexFile_FW] %s\n", result.Describe().c_str());
        }
    }
    if (result.IsLoaded()) {
        Log("[LoadHexFile_FW] file HEX ready\n");
    }
    McuFileLoaded = result.IsLoaded() ? 1 : 0;
    return result;
}

CLoadResult CUpdater::LoadHexFile_FPGA(char type) {
    const CLoadResult result = Files.LoadHexFile_vme(type);
    if (result.IsLoaded()) {
        Log("[LoadHexFile_FPGA] file VME ready type [%c]\n", type);
    }
    return result;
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
