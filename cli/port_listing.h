// --list-ports: the port table as discovery fills it, one line per entry.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// One line per path: the table index, the name the dialog shows for it and the device path,
// e.g. " 0  COM1   /dev/ttyUSB0". At most the table's 25 entries.
std::string FormatPortTable(const std::vector<std::string>& paths);
