// --simulate: the device simulator, in this process, on a pseudo-terminal. Its application pulls
// the FPGA files the command line serves and checks them against its own copies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace varnel::sim {
class CDeviceSimulator;
}

struct CSimulatedDeviceSettings {
    std::uint32_t LineBaud = 460800;      // the simulated line's speed
    std::optional<std::string> AlgoPath;  // with DataPath: the application pulls both files
    std::optional<std::string> DataPath;
};

class CSimulatedDevice {
  public:
    CSimulatedDevice();
    ~CSimulatedDevice();  // stops the device
    CSimulatedDevice(const CSimulatedDevice&) = delete;
    CSimulatedDevice& operator=(const CSimulatedDevice&) = delete;

    // Starts the device. False (with the reason) when it cannot.
    bool Start(const CSimulatedDeviceSettings& settings, std::string& reason);
    // The path the host opens.
    std::string PortPath() const;

  private:
    std::unique_ptr<varnel::sim::CDeviceSimulator> Device;
};
