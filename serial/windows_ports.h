// The COM ports present on a Windows machine, as --list-ports shows them, and the FTDI driver's
// latency timer of each (Windows builds only).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serial/port_details.h"

struct CPresentPort {
    std::string Name;          // "COM3"
    std::string FriendlyName;  // "USB Serial Port (COM3)"; empty when Windows has none
};

// "\\.\COM12" or "COM12" -> "COM12"; other names as they are.
std::string BareComName(const std::string& port);

// The FTDI driver keeps each adapter's timer in the registry, value LatencyTimer of
// HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\<device>\<instance>\Device Parameters, beside
// PortName. The timer of the adapter whose PortName is comName; none when no FTDI adapter has it.
std::optional<int> ReadFtdiLatencyTimer(const std::string& comName);

// Whether this process runs with the administrators' rights (elevated, under UAC).
bool IsRunningAsAdministrator();

enum class ESetLatency {
    Done,
    NotAnFtdiPort,     // no FTDI adapter has that PortName: nothing to set
    NotAdministrator,  // the registry value needs an administrator: nothing changed
    Failed,            // the write failed: nothing changed
};
struct CSetLatencyResult {
    ESetLatency Result = ESetLatency::Failed;
    std::optional<int> PreviousMs;
    std::string Reason;  // the system's words for Failed
};
// Writes the FTDI adapter's LatencyTimer (1 to 255 ms) for comName. The driver takes it when the
// port is next opened (some drivers: when the adapter is plugged in again).
CSetLatencyResult WriteFtdiLatencyTimer(const std::string& comName, int ms);

// The ports of the registry's SERIALCOMM list (the ports whose drivers are loaded), in COM number
// order, each with the friendly name the device manager shows where there is one.
std::vector<CPresentPort> ListPresentComPorts();

// The USB device behind a COM port ("COM12" or "\\.\COM12"), from the device manager: its
// vendor and product ids and serial number (UsbDetailsFromInstanceIds), and its friendly name as
// the product; empty when no present port has that name or it is not a USB device.
CUsbPortDetails ReadComPortIdentity(const std::string& port);
