// Windows names each device by an instance id, e.g. "USB\VID_0403&PID_6001\A10K3XYZ" for an
// adapter with a serial number ("USB\VID_1A86&PID_7523\5&2C9B8F1&0&2" without one: Windows makes
// that last part up, with '&'s), "USB\VID_2E8A&PID_000A&MI_00\..." for one interface of a
// composite device, "FTDIBUS\VID_0403+PID_6001+A10K3XYZA\0000" for an FTDI port. Plain C++, so
// that it can be checked anywhere.
#pragma once

#include <string>
#include <vector>

#include "ports/port_info.h"

// From the ids of a port and its parents, port first: the USB vendor and product ids and the
// serial number of the device behind it (CPortInfo's VendorId, ProductId and SerialNumber); none
// of them when no id is a USB device's.
CPortInfo UsbIdentityFromInstanceIds(const std::vector<std::string>& portThenParents);
