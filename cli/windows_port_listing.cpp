/*
 * Builds the port listing as one string, padding names into a column and querying the latency
 * reader once per port.
 */
#include "cli/windows_port_listing.h"

#include <cstdio>

std::string FormatPresentPorts(const std::vector<CPresentPort>& ports,
                               const LatencyTimerReader& latency) {
    std::string text;
    for (const CPresentPort& port : ports) {
        char name[32];
        std::snprintf(name, sizeof name, "%-6s", port.Name.c_str());
        std::string line = name;
        if (!port.FriendlyName.empty()) {
            line += " " + port.FriendlyName;
        }
        // Calling an empty std::function throws, so the reader is tested first.
        if (const std::optional<int> timer = latency ? latency(port.Name) : std::nullopt) {
            line += "  latency " + std::to_string(*timer) + " ms";
        }
        // A port with nothing after its name still carries the padding: "COM3  " becomes "COM3".
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        text += line + "\n";
    }
    return text;
}
