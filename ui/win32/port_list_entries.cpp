/*
 * Merges two sources of COM ports in a map keyed by table index: the offered names go in first,
 * then the present ports add missing entries and friendly names. The map is sorted by key, so
 * walking it yields one entry per port in number order.
 */
#include "ui/win32/port_list_entries.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

// The number of "COM12" (any case); 0 for any other name.
int ComNumber(const std::string& name) {
    // At most three digits follow "COM", so the number stays at 999 or below and cannot overflow.
    // "COM0" yields 0, just as an invalid name does.
    if (name.size() < 4 || name.size() > 6 ||
        std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M') {
        return 0;
    }
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            return 0;
        }
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

}  // namespace

std::vector<CPortListEntry> MakePortListEntries(const std::vector<std::string>& offered,
                                                const std::vector<CPresentPort>& present,
                                                int portCount) {
    // Table index -> (COM name, friendly name).
    std::map<int, std::pair<std::string, std::string>> ports;
    for (std::size_t i = 0; i < offered.size() && static_cast<int>(i) < portCount; ++i) {
        ports[static_cast<int>(i)] = {offered[i], {}};
    }
    for (const CPresentPort& port : present) {
        const int number = ComNumber(port.Name);
        if (number < 1 || number > portCount) {
            continue;  // a name the table cannot open
        }
        // COM12 has key 11. Indexing creates an empty pair for a port that was not offered, which
        // the empty name below reveals.
        auto& entry = ports[number - 1];
        if (entry.first.empty()) {
            entry.first = "COM" + std::to_string(number);
        }
        // If a port is present twice, the first non-empty friendly name stays.
        if (entry.second.empty()) {
            entry.second = port.FriendlyName;
        }
    }
    std::vector<CPortListEntry> entries;
    for (const auto& [index, names] : ports) {
        const auto& [comName, friendlyName] = names;
        entries.push_back({index, friendlyName.empty() ? comName : comName + "  " + friendlyName});
    }
    return entries;
}
