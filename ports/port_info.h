// What the system knows of one serial port, as one value on every system: its names, the USB
// adapter behind it, its driver and latency timer, whether the kernel's console is there, and the
// stamp of this appearance of its name. ListPorts and ReadPortInfo fill it (ports/port_source.h);
// DescribePort words it for people, the same way wherever it is shown.
#pragma once

#include <optional>
#include <string>

// This appearance of a port's name: a port unplugged and plugged again, or a link removed and
// made again, gets new stamps even when its name and device are the same (Linux: the entry's
// inode and a link's change time, the node's device and inode; empty where unknown).
struct CPresenceStamp {
    std::string Entry;   // the name itself
    std::string Device;  // the node it leads to now
    bool operator==(const CPresenceStamp&) const = default;
};

struct CPortInfo {
    // As --port takes it and the link opens it: "/dev/ttyUSB0", a link to it, "COM3".
    std::string Path;
    // "COM3": Windows' own name; on Linux the name of the port's place in the port table
    // (ListPorts and PortTable give it; "" for a port read alone or past the table).
    std::string ComName;
    // The device itself, so that two names of one port compare equal: on Linux the path with its
    // links resolved, on Windows the COM name in capitals.
    std::string Device;
    // The name that does not move when adapters come and go (udev's /dev/serial/by-id link); "".
    std::string StableName;
    std::string VendorId;   // USB: four lower-case hex digits, e.g. "0403"; "": not a USB device
    std::string ProductId;  // e.g. "6001"
    std::string SerialNumber;
    std::string Manufacturer;
    // "FT232R USB UART" (the USB product string); on Windows the device manager's friendly name.
    std::string Product;
    std::string Driver;                 // e.g. "ftdi_sio", "ch341", "cdc_acm", "serial8250"
    std::optional<int> LatencyTimerMs;  // the adapter's latency timer in force, where shown
    bool Console = false;               // the kernel writes its console there
    bool Present = false;               // the system has the port now
    CPresenceStamp Stamp;

    bool IsUsb() const { return !VendorId.empty(); }
};

// True when both are the same adapter: its USB ids and serial number (a product name, a driver
// or a timer may read differently from one look to the next).
bool IsSameAdapter(const CPortInfo& a, const CPortInfo& b);

// The places a port is shown.
enum class EPortWording {
    // A line of --list-ports: " 0  COM1   /dev/ttyUSB0  usb 0403:6001  FTDI FT232R USB UART
    // serial A10K3XYZ  latency 16 ms" (then "  console" and the stable name); a port Windows
    // names: "COM3   USB Serial Port (COM3)  latency 16 ms".
    ListLine,
    // An entry of a dialog's port list: "COM3  /dev/ttyUSB0  FT232R USB UART", "COM2  /dev/ttyS0
    // system console", "COM12  USB Serial Port (COM12)", "COM5" for a place with no device.
    DialogEntry,
    // What --doctor says of the port: "FT232R USB UART, usb 0403:6001, driver ftdi_sio, latency
    // timer 16 ms (...)", "not present"; a port Windows names: "USB Serial Port (COM3), FTDI
    // latency timer 16 ms", "serial port", "not in Windows' list".
    Doctor,
    // The adapter in a unit's line: "serial A10K3XYZ", "usb 2e8a:000a" (no serial number), ""
    // (no USB adapter).
    Identity,
    // The adapter in full, as identity messages name it: "usb 0403:6001 serial A10K3XYZ",
    // "no USB adapter".
    Adapter,
};

std::string DescribePort(const CPortInfo& port, EPortWording wording);

// Empty when the port still is the adapter it was chosen as; else what changed, naming both:
// "identity changed: /dev/ttyUSB3 is now usb 0403:6001 serial B20X, it was chosen as usb
// 0403:6001 serial A10K3XYZ; not flashed".
std::string IdentityChange(const std::string& path, const CPortInfo& chosen, const CPortInfo& now);

// The number of a Windows port name ("COM12", "com3"); 0 for any other name.
int ComNumber(const std::string& name);
// "\\.\COM12" or "COM12" -> "COM12"; other names as they are.
std::string BareComName(const std::string& port);
// "COM12": the name of entry 11 of the port table.
std::string ComNameOf(int tableIndex);
