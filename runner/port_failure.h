// How a port that cannot be opened is reported on the command line: the port's own sentence
// ("Unable to open COM port", "Error setting the COM port!"), the port, the system's reason and,
// for the usual causes, what to do about it.
#pragma once

#include <string>

// "<message> <port>: <reason>" with a hint for a missing, forbidden or busy port, e.g.
// "Unable to open COM port /dev/ttyUSB0: Permission denied — is your user in the dialout group?";
// a file or device that is not a serial line: "Error setting the COM port! /dev/null is not a
// serial device". A Windows name given on Linux ("COM2") is answered with the path to give.
std::string DescribePortFailure(const std::string& message, const std::string& port,
                                const std::string& reason);
