// --simulate: the device simulator, in this process, on a pseudo-terminal. Its application pulls
// the FPGA files the command line serves and checks them against its own copies. The simulator
// needs a POSIX system: a build without it (VARNEL_WITH_SIMULATOR off, e.g. Windows) keeps the
// option and says that it is missing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct CSimulatedDeviceSettings {
    std::uint32_t LineBaud = 460800;      // the simulated line's speed
    std::optional<std::string> AlgoPath;  // with DataPath: the application pulls both files
    std::optional<std::string> DataPath;
};

class CSimulatedDevice {
  public:
    // Why --simulate cannot run in this build (without the device simulator); "" when it can.
    static std::string Unavailable();

    CSimulatedDevice();
    ~CSimulatedDevice();  // stops the device, removes the sample firmware's file
    CSimulatedDevice(const CSimulatedDevice&) = delete;
    CSimulatedDevice& operator=(const CSimulatedDevice&) = delete;

    // Writes the bundled sample firmware (Intel HEX) to a temporary file. False (with the reason)
    // when it cannot.
    bool WriteSampleFirmware(std::string& reason);
    // The sample's file, once written.
    std::string SampleFirmwarePath() const;

    // Starts the device. False (with the reason) when it cannot.
    bool Start(const CSimulatedDeviceSettings& settings, std::string& reason);
    // The path the host opens.
    std::string PortPath() const;

  private:
    struct CParts;
    std::unique_ptr<CParts> Parts;
};
