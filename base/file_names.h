// File names the programs make from a port's or a unit's name. On Windows some names are devices
// in every folder, with or without an extension: "traces\COM5.log" is the port COM5, not a file,
// and what is written to it goes down the device's line. A name made here never is one, on any
// system, so a folder of traces reads the same wherever it was written.
#pragma once

#include <string>
#include <string_view>

// Whether Windows takes fileName (one path element) for a device: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM0 to COM9 and LPT0 to LPT9 (with the superscript digits 1, 2 and 3 too), in any
// case, with or without an extension ("com5.log", "NUL.tar.gz"), spaces before it ignored.
bool IsWindowsDeviceName(std::string_view fileName);

// stem + ending ("ttyUSB0" ".log": "ttyUSB0.log"); where that is a device name on Windows, the
// stem takes "-" and the qualifier first ("COM5" "trace" ".log": "COM5-trace.log").
std::string DeviceSafeFileName(const std::string& stem, std::string_view qualifier,
                               std::string_view ending);
