/*
 * Turns device paths into the text lines of a port table. FormatPortTable takes a path's position
 * as its table number and appends what the callbacks given to it say: USB details by way of
 * DescribeDetails, a console mark and a stable name. It looks up no device itself and keeps no
 * state.
 */
#include "cli/port_listing.h"

#include <algorithm>

#include "serial/serial_link.h"

namespace {

std::string DescribeDetails(const CUsbPortDetails& details) {
    if (!details.IsUsb()) {
        return {};
    }
    std::string text = "  usb " + details.VendorId + ":" + details.ProductId;
    // Product "FT232R" from maker "FTDI" becomes "FTDI FT232R"; product "FTDI FT232R" stands
    // alone. An empty maker is found in any product, so the product alone is shown then too.
    std::string name = details.Manufacturer;
    // Many adapters repeat the maker in the product string.
    if (!details.Product.empty() && details.Product.find(name) == std::string::npos) {
        if (!name.empty()) {
            name += ' ';
        }
        name += details.Product;
    } else if (!details.Product.empty()) {
        name = details.Product;
    }
    if (!name.empty()) {
        text += "  " + name;
    }
    if (!details.SerialNumber.empty()) {
        text += "  serial " + details.SerialNumber;
    }
    if (details.LatencyTimerMs) {
        text += "  latency " + std::to_string(*details.LatencyTimerMs) + " ms";
    }
    return text;
}

}  // namespace

std::string FormatPortTable(const std::vector<std::string>& paths, const PortDetailsReader& details,
                            const ConsoleTest& isConsole, const StableNameReader& stableName) {
    std::string text;
    const std::size_t count =
        std::min(paths.size(), static_cast<std::size_t>(CSerialLink::kPortCount));
    for (std::size_t i = 0; i < count; ++i) {
        // A skipped entry still uses up its number: with the second of three paths empty the lines
        // are numbered 0 and 2, so index and name keep matching the table.
        if (paths[i].empty()) {
            continue;
        }
        char line[64];
        const int index = static_cast<int>(i);
        std::snprintf(line, sizeof line, "%2d  %-5s  ", index,
                      CSerialLink::PortDisplayName(index).c_str());
        text += line + paths[i];
        if (details) {
            text += DescribeDetails(details(paths[i]));
        }
        if (isConsole && isConsole(paths[i])) {
            text += "  console";
        }
        if (stableName) {
            if (const std::string name = stableName(paths[i]); !name.empty()) {
                text += "  " + name;
            }
        }
        text += "\n";
    }
    return text;
}
