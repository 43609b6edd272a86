/*
 * Runs a device simulator on a pseudo terminal and hands out the path of its port, with a
 * temporary file for a sample firmware image beside it. Start builds the configuration and keeps
 * the simulator only once it is running, so PortPath has something to return only after a
 * successful Start. The destructor stops a running simulator before its parts are released.
 */
#include "cli/simulated_device.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "cli/input_files.h"
#include "sim/device_simulator.h"
#include "sim/sample_firmware.h"

namespace {

// Replaces what bytes held. An empty file is read successfully as no bytes; false means that it
// could not be opened or that reading broke off.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

struct CSimulatedDevice::CParts {
    CTemporaryFile Sample;
    std::unique_ptr<CDeviceSimulator> Device;
};

std::string CSimulatedDevice::Unavailable() {
    return {};
}

CSimulatedDevice::CSimulatedDevice() : Parts(std::make_unique<CParts>()) {}

CSimulatedDevice::~CSimulatedDevice() {
    // There is no simulator to stop when Start was never called or did not succeed.
    if (Parts->Device) {
        Parts->Device->Stop();
    }
}

bool CSimulatedDevice::WriteSampleFirmware(std::string& reason) {
    return Parts->Sample.Create(kSampleFirmwareHex, ".hex", reason);
}

std::string CSimulatedDevice::SampleFirmwarePath() const {
    return Parts->Sample.Path();
}

bool CSimulatedDevice::Start(const CSimulatedDeviceSettings& settings, std::string& reason) {
    CDeviceConfig config;
    config.LineBaud = settings.LineBaud;
    // Without FPGA files the started application stays quiet, as a device whose FPGA is already
    // programmed would.
    config.PullFpgaFiles = settings.AlgoPath.has_value();
    if (settings.AlgoPath && settings.DataPath) {
        std::vector<std::uint8_t> algo;
        std::vector<std::uint8_t> data;
        // Both files are read before the simulator is created, so an unreadable one ends the start
        // with nothing running.
        if (!ReadWholeFile(*settings.AlgoPath, algo) || !ReadWholeFile(*settings.DataPath, data)) {
            reason = "cannot read the FPGA files for the simulated device";
            return false;
        }
        config.AlgoFile = std::move(algo);
        config.DataFile = std::move(data);
    }
    // Held locally until the pseudo terminal is up: on failure the simulator is destroyed on
    // return and Parts->Device stays as it was.
    auto device = std::make_unique<CDeviceSimulator>(config);
    if (!device->StartOnPty()) {
        reason = device->LastError();
        return false;
    }
    Parts->Device = std::move(device);
    return true;
}

std::string CSimulatedDevice::PortPath() const {
    return Parts->Device ? Parts->Device->SlavePath() : std::string();
}
