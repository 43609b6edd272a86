#include "serial/port_table.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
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

// The tty names the kernel's consoles write to. console/active lists them (the last one is
// /dev/console itself); a listed name with an "active" file of its own is an indirection (tty0:
// the foreground virtual terminal; console) and is followed to what it names.
std::set<std::string> ActiveConsoleNames(const std::filesystem::path& sysTtyRoot) {
    std::set<std::string> consoles;
    std::set<std::string> followed;
    std::vector<std::string> pending = {"console"};
    while (!pending.empty()) {
        const std::string indirection = pending.back();
        pending.pop_back();
        if (!followed.insert(indirection).second) {
            continue;  // named twice, or a ring
        }
        std::ifstream active(sysTtyRoot / indirection / "active");
        std::string name;
        while (active >> name) {
            std::error_code ec;
            if (std::filesystem::exists(sysTtyRoot / name / "active", ec)) {
                pending.push_back(name);
            } else {
                consoles.insert(name);
            }
        }
    }
    return consoles;
}

bool IsConsoleName(const std::set<std::string>& consoles, const std::string& devicePath) {
    std::error_code ec;
    std::filesystem::path device = std::filesystem::canonical(devicePath, ec);
    if (ec) {
        device = devicePath;
    }
    return consoles.count(device.filename().string()) != 0;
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
    // The system console last: a port that the kernel writes its messages to, and where a login
    // may wait, is never what a user means by the first port.
    const std::set<std::string> consoles = ActiveConsoleNames(sysTtyRoot);
    std::stable_partition(found.begin(), found.end(),
                          [&](const std::string& path) { return !IsConsoleName(consoles, path); });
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

bool IsActiveConsoleIn(const std::string& devicePath, const std::string& sysTtyRoot) {
#ifdef _WIN32
    (void)devicePath;
    (void)sysTtyRoot;
    return false;
#else
    return IsConsoleName(ActiveConsoleNames(sysTtyRoot), devicePath);
#endif
}

bool IsActiveConsole(const std::string& devicePath) {
    return IsActiveConsoleIn(devicePath, "/sys/class/tty");
}

std::vector<std::string> DiscoveredPortTableIn(const std::string& devRoot,
                                               const std::string& sysTtyRoot) {
    std::vector<std::string> table = DiscoverSerialPortsIn(devRoot, sysTtyRoot);
    // Consoles come last, so one at the front means nothing else was found: COM1, the entry a
    // dialog selects first, then names no device.
    if (!table.empty() && IsActiveConsoleIn(table.front(), sysTtyRoot)) {
        table.insert(table.begin(), std::string());
    }
    return table;
}

std::vector<std::string> DiscoveredPortTable() {
#ifdef _WIN32
    return DiscoverSerialPorts();
#else
    return DiscoveredPortTableIn("/dev", "/sys/class/tty");
#endif
}

std::vector<std::string> PortsForAllIn(const std::string& devRoot, const std::string& sysTtyRoot) {
    std::vector<std::string> ports = DiscoverSerialPortsIn(devRoot, sysTtyRoot);
    ports.erase(std::remove_if(
                    ports.begin(), ports.end(),
                    [&](const std::string& path) { return IsActiveConsoleIn(path, sysTtyRoot); }),
                ports.end());
    return ports;
}

std::vector<std::string> PortsForAll() {
#ifdef _WIN32
    return DiscoverSerialPorts();
#else
    return PortsForAllIn("/dev", "/sys/class/tty");
#endif
}
