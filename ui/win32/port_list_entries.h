// What the Windows dialog's port list offers: COM1 to COM9 as always, then every port above them
// that Windows has (a USB adapter is often COM10 or higher) up to the last the port table covers,
// in number order. Each entry names the device behind it where the device manager knows it
// ("COM12  USB Serial Port (COM12)"), else the COM name alone. Plain C++, so it can be checked
// anywhere; the dialog feeds it ListPresentComPorts().
#pragma once

#include <string>
#include <vector>

#include "serial/windows_ports.h"

struct CPortListEntry {
    int TableIndex = 0;  // the port table's index: COM(TableIndex + 1)
    std::string Text;
};

// offered: the workflow's names, entry i being COM(i + 1); present: the ports Windows has;
// portCount: how many COM ports the table covers (COM1 .. COM<portCount>).
std::vector<CPortListEntry> MakePortListEntries(const std::vector<std::string>& offered,
                                                const std::vector<CPresentPort>& present,
                                                int portCount);
