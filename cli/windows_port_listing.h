// --list-ports on Windows: the COM ports present, as Windows names them (Windows builds only).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "serial/windows_ports.h"

// An FTDI adapter's latency timer by the port's COM name (ReadFtdiLatencyTimer); none otherwise.
using LatencyTimerReader = std::function<std::optional<int>(const std::string& comName)>;

// One line per port: its name, then its friendly name where Windows has one and an FTDI adapter's
// latency timer, e.g. "COM3   USB Serial Port (COM3)  latency 16 ms". --port takes the name as
// it stands. Without a reader, no timers.
std::string FormatPresentPorts(const std::vector<CPresentPort>& ports,
                               const LatencyTimerReader& latency = nullptr);
