// Why a port did not open: the sentence the user reads ("Unable to open COM port" or "Error setting
// the COM port!"), what was tried with the system's words ("open /dev/ttyUSB0: Permission denied")
// and the reason alone: the system's words, or where they are known to puzzle (Windows' "File not
// found" for a COM port) the user's ("no such port: see Device Manager > Ports (COM & LPT)").
// Empty when the port opened.
#pragma once

#include <string>

struct CPortOpenError {
    std::string Message;
    std::string Detail;
    std::string Reason;
    bool IsError() const { return !Message.empty(); }
    bool operator==(const CPortOpenError&) const = default;
};
