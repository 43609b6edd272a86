// The build without the device simulator: --simulate is known but cannot run.
#include "cli/simulated_device.h"

namespace {

constexpr const char* kMissing = "this build has no device simulator";

}  // namespace

struct CSimulatedDevice::CParts {};

bool CSimulatedDevice::IsAvailable() {
    return false;
}

CSimulatedDevice::CSimulatedDevice() = default;
CSimulatedDevice::~CSimulatedDevice() = default;

bool CSimulatedDevice::WriteSampleFirmware(std::string& reason) {
    reason = kMissing;
    return false;
}

std::string CSimulatedDevice::SampleFirmwarePath() const {
    return {};
}

bool CSimulatedDevice::Start(const CSimulatedDeviceSettings& /*settings*/, std::string& reason) {
    reason = kMissing;
    return false;
}

std::string CSimulatedDevice::PortPath() const {
    return {};
}
