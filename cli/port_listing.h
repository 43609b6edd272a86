// --list-ports: the port table as discovery fills it, one line per entry, with what the system
// knows of each device (USB ids, product, serial number).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "serial/port_details.h"

using PortDetailsReader = std::function<CUsbPortDetails(const std::string& devicePath)>;
using ConsoleTest = std::function<bool(const std::string& devicePath)>;
using StableNameReader = std::function<std::string(const std::string& devicePath)>;

// One line per path: the table index, the name the dialog shows for it, the device path and, for
// a USB adapter, "usb VID:PID", its maker and product, "serial S" and the adapter's latency timer
// where known, e.g.
// " 0  COM1   /dev/ttyUSB0  usb 0403:6001  FTDI FT232R USB UART  serial A10K3XYZ  latency 16 ms";
// the system's console ends with "console", and a port udev names by its adapter's identity with
// that stable name ("  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"), which
// --port takes and which does not move when adapters come and go. At most the table's 25 entries;
// an empty path (an entry naming no device) has no line. Without a reader or a console test, paths
// only.
std::string FormatPortTable(const std::vector<std::string>& paths,
                            const PortDetailsReader& details = nullptr,
                            const ConsoleTest& isConsole = nullptr,
                            const StableNameReader& stableName = nullptr);
