// The port table: the device behind each of COM1 .. COM25, the names the dialogs offer, and which
// entries a dialog's port list shows.
#pragma once

#include <string>
#include <vector>

#include "ports/port_info.h"
#include "ports/port_source.h"

inline constexpr int kPortTableSize = 25;  // COM1 .. COM25

// Entry i is COM(i + 1), each entry a place of the table with its COM name (and a Path "" where
// no device is behind it). Linux: ListPorts by their places (found alone, the system's console is
// COM2 and COM1 names no device); at most kPortTableSize entries, none past the last port.
// Windows: all of COM1 .. COM25, each opened as "\\.\COMn" whether Windows lists it or not, with
// what the device manager says of the ones it lists.
std::vector<CPortInfo> PortTable(const CPortSource& source = SystemPorts());
// Windows' ports by their numbers: all of COM1 .. COM25, each named and opened as "\\.\COMn",
// with what listed says of the port of its number (a name the table cannot open is left out).
std::vector<CPortInfo> PlaceComPorts(const std::vector<CPortInfo>& listed);
// A table given as paths, entry i becoming COM(i + 1) ("" names no device; past kPortTableSize
// left out), each path read from source.
std::vector<CPortInfo> PortTableOf(const std::vector<std::string>& paths,
                                   const CPortSource& source = SystemPorts());

struct CPortListEntry {
    int TableIndex = 0;     // the table's entry: COM(TableIndex + 1)
    std::string ShortName;  // "COM3"
    std::string Text;       // DescribePort's DialogEntry: "COM3  /dev/ttyUSB0  FT232R USB UART"
    std::string Path;       // what "Update" opens; "" for a place with no device
};

// What a dialog's port list offers: the names the workflow offers (entry i being the table's
// entry i: COM1 to COM9), then every further entry of the table that has a port of the system
// behind it (a USB adapter is often COM10 or higher), in number order. Each entry names the
// device behind it (DescribePort).
std::vector<CPortListEntry> PortListEntries(const std::vector<std::string>& offered,
                                            const std::vector<CPortInfo>& table);
