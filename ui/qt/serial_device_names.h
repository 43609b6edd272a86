// What the port list shows for a table entry: its COM name, the device path behind it and, for a
// USB adapter, the product name the adapter reports (read from sysfs). "COM3" alone means nothing
// on Linux; "COM3  /dev/ttyUSB0  FT232R USB UART" does.
#pragma once

#include <string>

// The USB product name of the serial device at devicePath ("/dev/ttyUSB0", or a link to it such as
// /dev/serial/by-id/...), looked up under sysTtyRoot (normally "/sys/class/tty"); "" when the
// system knows none (a built-in UART, a pseudo-terminal, a missing device).
std::string UsbProductNameIn(const std::string& devicePath, const std::string& sysTtyRoot);
std::string UsbProductName(const std::string& devicePath);

// "COM3  /dev/ttyUSB0  FT232R USB UART", "COM4  /dev/pts/5", or "COM5" alone when the table entry
// names no device.
std::string DescribePortEntry(const std::string& comName, const std::string& devicePath,
                              const std::string& productName);
