// The COM ports present on a Windows machine, as --list-ports shows them (Windows builds only).
#pragma once

#include <string>
#include <vector>

struct CPresentPort {
    std::string Name;          // "COM3"
    std::string FriendlyName;  // "USB Serial Port (COM3)"; empty when Windows has none
};

// The ports of the registry's SERIALCOMM list (the ports whose drivers are loaded), in COM number
// order, each with the friendly name the device manager shows where there is one.
std::vector<CPresentPort> ListPresentComPorts();
