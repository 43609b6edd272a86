// What the system knows of the device behind a serial port: for a USB adapter, its vendor and
// product ids, maker, product name and serial number (Linux: sysfs), so that a station can tell
// its units apart; the driver that serves the port, and the adapter's latency timer where the
// driver shows it (an FTDI chip's). Empty for a pseudo-terminal, or where nothing is known.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// Windows names each device by an instance id, e.g. "USB\VID_0403&PID_6001\A10K3XYZ" for an
// adapter with a serial number ("USB\VID_1A86&PID_7523\5&2C9B8F1&0&2" without one: Windows
// makes that last part up, with '&'s), "USB\VID_2E8A&PID_000A&MI_00\..." for one interface of a
// composite device, "FTDIBUS\VID_0403+PID_6001+A10K3XYZA\0000" for an FTDI port. From the ids of
// a port and its parents, port first: the USB vendor and product ids and the serial number of the
// device behind it; empty when none of them is a USB device.
CUsbPortDetails UsbDetailsFromInstanceIds(const std::vector<std::string>& portThenParents);
