// The link's two tables: the baud rates and the serial devices that fill the port table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "serial/serial_link.h"

inline constexpr std::array<std::uint32_t, CSerialLink::kBaudCount> kStandardBaudRates = {
    9600, 19200, 38400, 57600, 115200, 230400, 460800};

// The serial devices under devRoot (normally "/dev"), in table order: ttyUSB*, then ttyACM*, then
// each ttyS* that has a driver behind it according to sysTtyRoot (normally "/sys/class/tty"),
// each group in natural numeric order. Split out so the order can be checked on a fake tree.
std::vector<std::string> DiscoverSerialPortsIn(const std::string& devRoot,
                                               const std::string& sysTtyRoot);

// The first kPortCount paths as a port table; entries past them stay empty.
CSerialLink::PortTable MakePortTable(const std::vector<std::string>& paths);
