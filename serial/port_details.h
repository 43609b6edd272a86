// What the system knows of the device behind a serial port: for a USB adapter, its vendor and
// product ids, maker, product name and serial number (Linux: sysfs), so that a station can tell
// its units apart. Empty for a built-in UART, a pseudo-terminal, or where nothing is known.
#pragma once

#include <string>

struct CUsbPortDetails {
    std::string VendorId;   // four hex digits, e.g. "0403"; empty: not a USB device
    std::string ProductId;  // e.g. "6001"
    std::string Manufacturer;
    std::string Product;  // e.g. "FT232R USB UART"
    std::string SerialNumber;

    bool IsUsb() const { return !VendorId.empty(); }
};

// The details of the device at devicePath (a link to it is followed), looked up under sysTtyRoot
// (normally "/sys/class/tty"). Split out so it can be checked on a fake tree.
CUsbPortDetails ReadUsbPortDetailsIn(const std::string& devicePath, const std::string& sysTtyRoot);
CUsbPortDetails ReadUsbPortDetails(const std::string& devicePath);
