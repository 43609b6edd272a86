// What the system knows of the device behind a serial port: for a USB adapter, its vendor and
// product ids, maker, product name and serial number (Linux: sysfs), so that a station can tell
// its units apart; the driver that serves the port, and the adapter's latency timer where the
// driver shows it (an FTDI chip's). Empty for a pseudo-terminal, or where nothing is known.
#pragma once

#include <optional>
#include <string>

struct CUsbPortDetails {
    std::string VendorId;   // four hex digits, e.g. "0403"; empty: not a USB device
    std::string ProductId;  // e.g. "6001"
    std::string Manufacturer;
    std::string Product;  // e.g. "FT232R USB UART"
    std::string SerialNumber;
    std::string Driver;                 // e.g. "ftdi_sio", "ch341", "cdc_acm", "serial8250"
    std::optional<int> LatencyTimerMs;  // the driver's latency_timer (ftdi_sio), as now in force

    bool IsUsb() const { return !VendorId.empty(); }
};

// The details of the device at devicePath (a link to it is followed), looked up under sysTtyRoot
// (normally "/sys/class/tty"). Split out so it can be checked on a fake tree.
CUsbPortDetails ReadUsbPortDetailsIn(const std::string& devicePath, const std::string& sysTtyRoot);
CUsbPortDetails ReadUsbPortDetails(const std::string& devicePath);
