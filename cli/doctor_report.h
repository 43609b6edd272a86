// varnel-flash --doctor: the host check's report as text, and how the program ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ports/host_check.h"

// What --doctor finds of a port on a serial server (rfc2217://, socket://): it connects and sets
// the port up as an update would (for RFC 2217 the rate, 8N1 and no flow control), then closes
// it. Line: what it reached, as the link's trace says it ("opened rfc2217://... at 460800 bit/s
// 8N1 without flow control: RFC 2217 with 127.0.0.1:4001, ..., round trip 0.31 ms"); a server
// that cannot be reached or refuses the settings is a finding with its fix.
struct CServerCheck {
    std::string Line;
    std::optional<CHostFinding> Finding;
};
CServerCheck CheckServerPort(const std::string& url, std::uint32_t baudRate);

// Each port with what the system knows of it, then each finding and its fix, then the count:
//   /dev/ttyUSB0: FTDI FT232R USB UART, usb 0403:6001, driver ftdi_sio, latency timer 16 ms ...
//   problem: /dev/ttyUSB0 is held by minicom (pid 4242)
//       fix: end that program (close its window, or 'kill 4242'), then update again
//   1 problem found
// Serial servers' ports come first, one line each ("URL: what it reached").
std::string FormatHostReport(const CHostReport& report,
                             const std::vector<std::string>& serverLines = {});

// 0 when nothing stands in the way, 1 otherwise.
int DoctorExitCode(const CHostReport& report);
