/*
 * Builds tables in which an entry's index is its COM number less one. A table is filled either
 * from paths read through a source or from ports already listed, and a dialog's list is then drawn
 * from such a table.
 */
#include "ports/port_table.h"

#include <algorithm>

std::vector<CPortInfo> PortTableOf(const std::vector<std::string>& paths,
                                   const CPortSource& source) {
    std::vector<CPortInfo> table;
    for (std::size_t i = 0; i < paths.size() && i < static_cast<std::size_t>(kPortTableSize); ++i) {
        // An empty path still takes its place, so later ones do not shift: {"", "/dev/ttyUSB0"}
        // puts the adapter at COM2.
        CPortInfo port = paths[i].empty() ? CPortInfo() : source.ReadPortInfo(paths[i]);
        port.ComName = ComNameOf(static_cast<int>(i));
        table.push_back(port);
    }
    return table;
}

std::vector<CPortInfo> PlaceComPorts(const std::vector<CPortInfo>& listed) {
    std::vector<CPortInfo> table(static_cast<std::size_t>(kPortTableSize));
    for (const CPortInfo& port : listed) {
        const int number = ComNumber(port.ComName);
        // COM25 goes to index 24; a number outside 1 to 25 would index past the table. Of two
        // ports with one number, the later stays.
        if (number >= 1 && number <= kPortTableSize) {
            table[static_cast<std::size_t>(number - 1)] = port;
        }
    }
    // Runs after the copying, which overwrites whole entries, so that places without a listed port
    // are named and can be opened too.
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i].ComName = ComNameOf(static_cast<int>(i));
        table[i].Path = "\\\\.\\" + table[i].ComName;
    }
    return table;
}

std::vector<CPortInfo> PortListEntries(const std::vector<std::string>& offered,
                                       const std::vector<CPortInfo>& table) {
    std::vector<CPortInfo> entries;
    const std::size_t count = std::max(offered.size(), table.size());
    for (std::size_t i = 0; i < count; ++i) {
        const bool isOffered = i < offered.size();
        // With 9 names offered and a table whose only present port is at index 10, the result is
        // those 9 entries and then COM11.
        const bool hasPort = i < table.size() && table[i].Present;
        if (!isOffered && !hasPort) {
            continue;
        }
        CPortInfo port = i < table.size() ? table[i] : CPortInfo();
        port.ComName = isOffered ? offered[i] : ComNameOf(static_cast<int>(i));
        entries.push_back(port);
    }
    return entries;
}
