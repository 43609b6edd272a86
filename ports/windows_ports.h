// The registry's list of serial ports (Windows builds only): what the watch of a station reads
// every 250 ms, and what ListPorts starts from.
#pragma once

#include <string>
#include <vector>

// The value data of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: one COM name per loaded port driver, in
// COM number order.
std::vector<std::string> ListComPortNames();
