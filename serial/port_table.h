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
// each group in natural numeric order; the kernel's active consoles after all of them. Split out
// so the order can be checked on a fake tree.
std::vector<std::string> DiscoverSerialPortsIn(const std::string& devRoot,
                                               const std::string& sysTtyRoot);

// The first kPortCount paths as a port table; entries past them stay empty.
CSerialLink::PortTable MakePortTable(const std::vector<std::string>& paths);

// Whether the device at devicePath (a link to it is followed) is one of the kernel's active
// consoles, as sysTtyRoot/console/active lists them (normally "/sys/class/tty"), an indirection
// there (tty0, the foreground virtual terminal) followed to what it names. False on Windows.
bool IsActiveConsoleIn(const std::string& devicePath, const std::string& sysTtyRoot);
bool IsActiveConsole(const std::string& devicePath);

// The discovered ports by table index (entry i is COM(i + 1)), as the port table takes them: in
// discovery order, except that an active console never takes entry 0, the entry a dialog selects
// first (found alone, it is COM2 and COM1 is "", naming no device).
std::vector<std::string> DiscoveredPortTableIn(const std::string& devRoot,
                                               const std::string& sysTtyRoot);
std::vector<std::string> DiscoveredPortTable();

// The discovered ports that "every port" (--port all) takes: all but the active consoles, which
// only a port named on purpose reaches.
std::vector<std::string> PortsForAllIn(const std::string& devRoot, const std::string& sysTtyRoot);
std::vector<std::string> PortsForAll();
