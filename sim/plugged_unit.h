// A unit on a bench, for tests and benchmarks of a station: the simulated device on its own
// pseudo-terminal, whose port appears and disappears as a link in a folder, the way udev makes
// and removes a USB adapter's /dev/serial/by-id name when the unit is plugged in and pulled out.
//
//   CPluggedUnit unit(config, "/tmp/bench/usb-FTDI_A10K3XYZ");
//   unit.Plug();                           // the simulator starts, then the link appears
//   ... the station flashes it ...
//   unit.Pull();                           // the link goes, then the line hangs up
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "sim/device_simulator.h"

class CPluggedUnit {
  public:
    CPluggedUnit(CDeviceConfig config, std::string linkPath);
    ~CPluggedUnit();  // pulled if still plugged
    CPluggedUnit(const CPluggedUnit&) = delete;
    CPluggedUnit& operator=(const CPluggedUnit&) = delete;

    // Starts the device on a new pseudo-terminal and makes the link to it (made under a
    // hidden temporary name and renamed, as udev does, so the link never points at nothing). False,
    // with the reason in LastError, when either fails.
    bool Plug();
    // Removes the link, then closes the line: the host's port hangs up.
    void Pull();
    // The device closed its line by itself (UnplugAfterFrames): removes the link as the system
    // would. True when it did so now.
    bool FollowUnplug();

    bool IsPlugged() const { return Plugged; }
    // When the link appeared.
    SimClock::time_point PluggedAt() const { return LinkMadeAt; }
    const std::string& LinkPath() const { return Link; }
    const std::string& LastError() const { return Error; }
    CDeviceSimulator& Device() { return *Simulator; }
    const CDeviceSimulator& Device() const { return *Simulator; }

  private:
    void RemoveLink();

    std::unique_ptr<CDeviceSimulator> Simulator;
    std::string Link;
    std::string Error;
    bool Plugged = false;
    bool LinkPresent = false;
    SimClock::time_point LinkMadeAt{};
};
