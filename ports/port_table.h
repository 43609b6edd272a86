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

// What a dialog's port list offers: the names the workflow offers (entry i being the table's
// entry i: COM1 to COM9), then every further entry of the table that has a port of the system
// behind it (a USB adapter is often COM10 or higher), in number order. Each is the table's entry
// under its name: its ComName is the entry's short name and its place in the table (ComNumber),
// its Path what "Update" opens ("" for a place with no device), and DescribePort's DialogEntry
// its text ("COM3  /dev/ttyUSB0  FT232R USB UART").
std::vector<CPortInfo> PortListEntries(const std::vector<std::string>& offered,
                                       const std::vector<CPortInfo>& table);
