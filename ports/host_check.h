// What on this machine stands in the way of an update through a serial port, each finding with
// its fix (varnel-flash --doctor). Linux: access to the port (its group, e.g. dialout, and the
// user's membership), another process holding it, ModemManager without an ignore rule for the
// device, brltty claiming CH340/CP210x adapters, the adapter's driver and latency timer. Windows:
// the port missing from the system's list, held by another program, an FTDI latency timer above
// 2 ms.
#pragma once

#include <string>
#include <vector>

#include "ports/port_info.h"

struct CHostFinding {
    std::string Port;  // "" for the machine as a whole
    std::string Problem;
    std::string Fix;
};

struct CHostReport {
    // Each port looked at, with what the system knows of it (a missing one: Present false); its
    // Path as given or as the system names it.
    std::vector<CPortInfo> Ports;
    std::vector<CHostFinding> Findings;
};

// Who asks (Linux): whose rights decide access to a port.
struct CHostUser {
    unsigned Uid = 0;
    std::vector<unsigned> Groups;  // the session's groups, the primary one included
    std::string Name;
};

// The user running this program.
CHostUser CurrentHostUser();

// Checks the given ports, or every port the system has when none is given (on Linux, the system's
// console excepted). root is where the machine's file system is seen ("/"; a fake tree in tests):
// /dev, /sys, /proc, /etc, /run and /usr below it. Windows looks at the system itself and ignores
// root and user.
CHostReport CheckHost(const std::vector<std::string>& ports, const std::string& root,
                      const CHostUser& user);
