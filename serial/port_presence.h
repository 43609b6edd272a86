// Whether a port that has just appeared can be used yet, and the stable name the system gives a
// USB adapter's port, for a station whose units come and go.
#pragma once

#include <string>

// True when the port at path (a link to it is followed) can be opened now: it exists, is a
// character device and this user may read and write it. A USB adapter's node appears a moment
// before udev gives it its group and mode; a unit must not be started on it until then. Windows
// lists a COM port only once its driver is loaded: true there when the name is given.
bool IsPortReady(const std::string& path);

// What tells this appearance of the name at path from an earlier one: a port unplugged and plugged
// again, or a link removed and made again, gets a new stamp even when its name and device are the
// same (Linux: the entry's inode, and a link's change time; "" where unknown).
std::string PortEntryStamp(const std::string& path);

// The device node the name at path leads to now (a link is followed): a node made again gets a
// new stamp (Linux: its inode; "" when there is none, or not Linux).
std::string PortDeviceStamp(const std::string& path);

// The name in byIdFolder (normally /dev/serial/by-id) that links to the device at devicePath,
// e.g. "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"; "" when there is none
// (not a USB adapter, or not Linux).
std::string FindStableNameIn(const std::string& devicePath, const std::string& byIdFolder);
std::string FindStableName(const std::string& devicePath);
