// --list-ports on Windows: the COM ports present, as Windows names them (Windows builds only).
#pragma once

#include <string>
#include <vector>

#include "serial/windows_ports.h"

// One line per port: its name, then its friendly name where Windows has one and an FTDI adapter's
// latency timer, e.g. "COM3   USB Serial Port (COM3)  latency 16 ms". --port takes the name as
// it stands.
std::string FormatPresentPorts(const std::vector<CPresentPort>& ports);
