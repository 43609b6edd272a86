#include "serial/port_table.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

#ifndef _WIN32

// "ttyUSB12" with prefix "ttyUSB" gives "12"; "" when the rest is not all digits.
std::string NumberAfter(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
        return {};
    }
    std::string digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return {};
    }
    return digits;
}

// Compares decimal strings by value without converting them (no overflow on long numbers).
bool NumericallyBefore(const std::string& a, const std::string& b) {
    auto significant = [](const std::string& s) {
        std::size_t first = s.find_first_not_of('0');
        return first == std::string::npos ? std::string() : s.substr(first);
    };
    std::string sa = significant(a);
    std::string sb = significant(b);
    if (sa.size() != sb.size()) {
        return sa.size() < sb.size();
    }
    if (sa != sb) {
        return sa < sb;
    }
    return a < b;  // "01" and "1": keep a stable order
}

// A built-in UART slot the kernel reserves without hardware reports type 0 (unknown): such ttyS
// entries exist on nearly every PC and would only crowd the list.
bool HasHardwareBehind(const std::filesystem::path& sysEntry) {
    std::error_code ec;
    if (!std::filesystem::exists(sysEntry / "device" / "driver", ec)) {
        return false;
    }
    std::ifstream typeFile(sysEntry / "type");
    int uartType = -1;
    if (typeFile >> uartType) {
        return uartType != 0;
    }
    return true;
}

#endif

}  // namespace

std::vector<std::string> DiscoverSerialPortsIn(const std::string& devRoot,
                                               const std::string& sysTtyRoot) {
    std::vector<std::string> found;
#ifdef _WIN32
    (void)devRoot;
    (void)sysTtyRoot;
#else
    struct Group {
        const char* Prefix;
        bool NeedsDriver;
        std::vector<std::string> Numbers;
    };
    Group groups[] = {{"ttyUSB", false, {}}, {"ttyACM", false, {}}, {"ttyS", true, {}}};

    std::error_code ec;
    std::filesystem::directory_iterator it(devRoot, ec);
    if (ec) {
        return found;
    }
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        for (Group& group : groups) {
            std::string number = NumberAfter(name, group.Prefix);
            if (number.empty()) {
                continue;
            }
            if (group.NeedsDriver && !HasHardwareBehind(std::filesystem::path(sysTtyRoot) / name)) {
                continue;
            }
            group.Numbers.push_back(number);
        }
    }
    for (Group& group : groups) {
        std::sort(group.Numbers.begin(), group.Numbers.end(), NumericallyBefore);
        for (const std::string& number : group.Numbers) {
            found.push_back((std::filesystem::path(devRoot) / (group.Prefix + number)).string());
        }
    }
#endif
    return found;
}

std::vector<std::string> DiscoverSerialPorts() {
#ifdef _WIN32
    // Windows names its ports itself; the table simply covers COM1 to COM25.
    std::vector<std::string> ports;
    for (int i = 0; i < CSerialLink::kPortCount; ++i) {
        ports.push_back("\\\\.\\COM" + std::to_string(i + 1));
    }
    return ports;
#else
    return DiscoverSerialPortsIn("/dev", "/sys/class/tty");
#endif
}

CSerialLink::PortTable MakePortTable(const std::vector<std::string>& paths) {
    CSerialLink::PortTable table;
    for (std::size_t i = 0; i < paths.size() && i < table.size(); ++i) {
        table[i] = paths[i];
    }
    return table;
}
