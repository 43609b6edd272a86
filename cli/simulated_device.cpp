#include "cli/simulated_device.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "sim/device_simulator.h"

namespace {

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

CSimulatedDevice::CSimulatedDevice() = default;

CSimulatedDevice::~CSimulatedDevice() {
    if (Device) {
        Device->Stop();
    }
}

bool CSimulatedDevice::Start(const CSimulatedDeviceSettings& settings, std::string& reason) {
    varnel::sim::CDeviceConfig config;
    config.LineBaud = settings.LineBaud;
    // Without FPGA files the started application stays quiet, as a device whose FPGA is already
    // programmed would.
    config.PullFpgaFiles = settings.AlgoPath.has_value();
    if (settings.AlgoPath && settings.DataPath) {
        std::vector<std::uint8_t> algo;
        std::vector<std::uint8_t> data;
        if (!ReadWholeFile(*settings.AlgoPath, algo) || !ReadWholeFile(*settings.DataPath, data)) {
            reason = "cannot read the FPGA files for the simulated device";
            return false;
        }
        config.AlgoFile = std::move(algo);
        config.DataFile = std::move(data);
    }
    Device = std::make_unique<varnel::sim::CDeviceSimulator>(config);
    if (!Device->StartOnPty()) {
        reason = Device->LastError();
        Device.reset();
        return false;
    }
    return true;
}

std::string CSimulatedDevice::PortPath() const {
    return Device ? Device->SlavePath() : std::string();
}
