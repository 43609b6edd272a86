// What the error of a COM port that Windows would not open means to the person at the machine,
// keyed by Windows' own error numbers (the system's texts differ with its language). Plain C++,
// so it is checked on every platform; the Win32 serial port uses it.
#pragma once

#include <string>

// "no such port: see Device Manager > Ports (COM & LPT)" for ERROR_FILE_NOT_FOUND, and likewise
// for a port in use or an adapter that does not answer; empty for an error with no better words
// than the system's.
std::string WindowsOpenErrorWords(unsigned long error);
