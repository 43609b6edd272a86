#include "cli/port_listing.h"

#include <algorithm>

#include "serial/serial_link.h"

std::string FormatPortTable(const std::vector<std::string>& paths) {
    std::string text;
    const std::size_t count =
        std::min(paths.size(), static_cast<std::size_t>(CSerialLink::kPortCount));
    for (std::size_t i = 0; i < count; ++i) {
        char line[64];
        const int index = static_cast<int>(i);
        std::snprintf(line, sizeof line, "%2d  %-5s  ", index,
                      CSerialLink::PortDisplayName(index).c_str());
        text += line + paths[i] + "\n";
    }
    return text;
}
