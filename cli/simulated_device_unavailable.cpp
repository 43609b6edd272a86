// The build without the device simulator: --simulate is known but cannot run.
#include "cli/simulated_device.h"

namespace {

// Both WriteSampleFirmware and Start fail with this one reason.
constexpr const char* kMissing = "this build has no device simulator";

}  // namespace

// Empty, but it must be complete before the destructor below, where the header's unique_ptr
// deletes its CParts.
struct CSimulatedDevice::CParts {};

// Both branches return text, since an empty string would tell the caller that --simulate can run.
std::string CSimulatedDevice::Unavailable() {
#ifdef _WIN32
    return "--simulate needs the device simulator, which plays the device on a POSIX "
           "pseudo-terminal: use the Linux build of varnel-flash for it (this Windows build "
           "flashes devices on COM ports)";
#else
    return "--simulate needs the device simulator, which this build does not include";
#endif
}

CSimulatedDevice::CSimulatedDevice() = default;
CSimulatedDevice::~CSimulatedDevice() = default;

bool CSimulatedDevice::WriteSampleFirmware(std::string& reason) {
    reason = kMissing;
    return false;
}

// WriteSampleFirmware never succeeds here, so there is no path to give.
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
