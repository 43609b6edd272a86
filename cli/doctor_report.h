// varnel-flash --doctor: the host check's report as text, and how the program ends.
#pragma once

#include <string>

#include "ports/host_check.h"

// Each port with what the system knows of it, then each finding and its fix, then the count:
//   /dev/ttyUSB0: FTDI FT232R USB UART, usb 0403:6001, driver ftdi_sio, latency timer 16 ms ...
//   problem: /dev/ttyUSB0 is held by minicom (pid 4242)
//       fix: end that program (close its window, or 'kill 4242'), then update again
//   1 problem found
std::string FormatHostReport(const CHostReport& report);

// 0 when nothing stands in the way, 1 otherwise.
int DoctorExitCode(const CHostReport& report);
