// The ports of a Linux machine: the device nodes in /dev, what sysfs says of each (the USB device
// above the tty, its driver, an FTDI adapter's latency timer), the kernel's consoles and udev's
// stable names. Everything is read from files below the roots, so tests use a fake tree.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "ports/adapter_latency.h"
#include "ports/port_selector.h"
#include "ports/port_source.h"
#include "ports/port_table.h"

namespace {

namespace fs = std::filesystem;

// A USB serial function sits one level (ttyACM: the interface) or two levels (ttyUSB: the
// usb-serial port, then the interface) below the USB device that carries the descriptors.
constexpr int kLevelsToUsbDevice = 4;

std::string FirstLine(const fs::path& file) {
    std::ifstream stream(file);
    std::string line;
    std::getline(stream, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.pop_back();
    }
    return line;
}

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
bool HasHardwareBehind(const fs::path& sysEntry) {
    std::error_code ec;
    if (!fs::exists(sysEntry / "device" / "driver", ec)) {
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
std::set<std::string> ActiveConsoleNames(const fs::path& sysTtyRoot) {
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
            if (fs::exists(sysTtyRoot / name / "active", ec)) {
                pending.push_back(name);
            } else {
                consoles.insert(name);
            }
        }
    }
    return consoles;
}

// The device node's path with its links resolved; the path itself when it leads nowhere.
fs::path ResolvedDevice(const std::string& path) {
    std::error_code ec;
    fs::path device = fs::canonical(path, ec);
    return ec ? fs::path(path) : device;
}

bool IsConsoleName(const std::set<std::string>& consoles, const std::string& devicePath) {
    return consoles.count(ResolvedDevice(devicePath).filename().string()) != 0;
}

// The serial devices under devRoot in the table's order (see CPortSource::ListPorts).
std::vector<std::string> SerialDevicePaths(const fs::path& devRoot, const fs::path& sysTtyRoot,
                                           const std::set<std::string>& consoles) {
    struct Group {
        const char* Prefix;
        bool NeedsDriver;
        std::vector<std::string> Numbers;
    };
    Group groups[] = {{"ttyUSB", false, {}}, {"ttyACM", false, {}}, {"ttyS", true, {}}};

    std::vector<std::string> found;
    std::error_code ec;
    fs::directory_iterator it(devRoot, ec);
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
            if (group.NeedsDriver && !HasHardwareBehind(sysTtyRoot / name)) {
                continue;
            }
            group.Numbers.push_back(number);
        }
    }
    for (Group& group : groups) {
        std::sort(group.Numbers.begin(), group.Numbers.end(), NumericallyBefore);
        for (const std::string& number : group.Numbers) {
            found.push_back((devRoot / (group.Prefix + number)).string());
        }
    }
    // The system console last: a port that the kernel writes its messages to, and where a login
    // may wait, is never what a user means by the first port.
    std::stable_partition(found.begin(), found.end(),
                          [&](const std::string& path) { return !IsConsoleName(consoles, path); });
    return found;
}

// What sysfs says of the tty at device (links resolved): its driver, an FTDI adapter's latency
// timer, and the USB device above it.
void ReadSysfs(const fs::path& device, const fs::path& sysTtyRoot, CPortInfo& port) {
    std::error_code ec;
    fs::path level = fs::canonical(sysTtyRoot / device.filename() / "device", ec);
    if (ec) {
        return;
    }
    const fs::path driver = fs::canonical(level / "driver", ec);
    if (!ec) {
        port.Driver = driver.filename().string();
    }
    // ftdi_sio shows its timer next to the usb-serial port.
    const std::string latency = FirstLine(level / "latency_timer");
    if (!latency.empty() && latency.find_first_not_of("0123456789") == std::string::npos &&
        latency.size() <= 3) {
        port.LatencyTimerMs = std::stoi(latency);
    }
    for (int i = 0; i < kLevelsToUsbDevice && level.has_relative_path(); ++i) {
        if (fs::exists(level / "idVendor", ec)) {
            port.VendorId = FirstLine(level / "idVendor");
            port.ProductId = FirstLine(level / "idProduct");
            port.Manufacturer = FirstLine(level / "manufacturer");
            port.Product = FirstLine(level / "product");
            port.SerialNumber = FirstLine(level / "serial");
            return;
        }
        level = level.parent_path();
    }
}

// The name in byIdFolder that links to the device at devicePath, e.g.
// "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"; "" when there is none.
std::string StableNameIn(const std::string& devicePath, const fs::path& byIdFolder) {
    std::error_code error;
    const fs::path device = fs::canonical(devicePath, error);
    if (error) {
        return {};
    }
    fs::directory_iterator entries(byIdFolder, error);
    if (error) {
        return {};
    }
    std::string found;
    for (const auto& entry : entries) {
        std::error_code linkError;
        if (fs::canonical(entry.path(), linkError) == device && !linkError) {
            // Several names for one port (rare): the first in name order, so it does not change.
            const std::string name = entry.path().string();
            if (found.empty() || name < found) {
                found = name;
            }
        }
    }
    return found;
}

CPresenceStamp StampOf(const std::string& path) {
    CPresenceStamp stamp;
    struct stat info {};
    // A device node's change time moves when udev sets its mode, a moment after it appears: only
    // its inode tells (devtmpfs gives each new node a new one). A link's inode may be reused at
    // once by a link made again; its change time then differs.
    if (lstat(path.c_str(), &info) == 0) {
        stamp.Entry = std::to_string(info.st_ino);
        if (S_ISLNK(info.st_mode)) {
            stamp.Entry += "." + std::to_string(info.st_ctim.tv_sec) + "." +
                           std::to_string(info.st_ctim.tv_nsec);
        }
    }
    if (stat(path.c_str(), &info) == 0) {
        stamp.Device = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }
    return stamp;
}

CPortInfo ReadWhole(const std::string& path, const CPortRoots& roots,
                    const std::set<std::string>& consoles) {
    CPortInfo port;
    port.Path = path;
    port.Device = DeviceKey(path);
    std::error_code error;
    port.Present = fs::exists(path, error);  // a dangling link is no port
    const fs::path device = ResolvedDevice(path);
    ReadSysfs(device, roots.SysTty, port);
    port.Console = consoles.count(device.filename().string()) != 0;
    if (port.Present) {
        port.StableName = StableNameIn(path, roots.ById);
    }
    port.Stamp = StampOf(path);
    return port;
}

}  // namespace

CPortSource::CPortSource(CPortRoots roots) : Roots(std::move(roots)) {}

std::vector<CPortInfo> CPortSource::ListPorts() const {
    const std::set<std::string> consoles = ActiveConsoleNames(Roots.SysTty);
    std::vector<CPortInfo> ports;
    for (const std::string& path : SerialDevicePaths(Roots.Dev, Roots.SysTty, consoles)) {
        ports.push_back(ReadWhole(path, Roots, consoles));
    }
    // Consoles come last, so one at the front means nothing else was found: COM1, the entry a
    // dialog selects first, then names no device.
    const int first = !ports.empty() && ports.front().Console ? 1 : 0;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const int place = first + static_cast<int>(i);
        if (place < kPortTableSize) {
            ports[i].ComName = ComNameOf(place);
        }
    }
    return ports;
}

CPortInfo CPortSource::ReadPortInfo(const std::string& path) const {
    return ReadWhole(path, Roots, ActiveConsoleNames(Roots.SysTty));
}

std::vector<std::string> CPortSource::MatchGlob(const std::string& glob) const {
    const fs::path pattern(glob);
    const fs::path folder = pattern.parent_path().empty() ? fs::path(".") : pattern.parent_path();
    const std::string last = pattern.filename().string();
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // As in a shell, a hidden name is matched only by a glob that begins with '.' (udev
        // makes its links under hidden names and renames them).
        const bool hidden = name.front() == '.' && last[0] != '.';
        if (!hidden && GlobMatches(last, name)) {
            names.push_back((pattern.parent_path() / name).string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool CPortSource::IsReady(const std::string& path) const {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
           access(path.c_str(), R_OK | W_OK) == 0;
}

bool CPortSource::IsGone(const std::string& path) const {
    std::error_code error;
    return !fs::exists(path, error);
}

bool CPortSource::IsLeftBehind(const CPortInfo& port) const {
    return IsGone(port.Path) && !port.Stamp.Entry.empty() &&
           StampOf(port.Path).Entry == port.Stamp.Entry;
}

std::string DeviceKey(const std::string& path) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    return error ? fs::path(path).lexically_normal().string() : resolved.string();
}

std::vector<CPortInfo> PortTable(const CPortSource& source) {
    std::vector<CPortInfo> table;
    for (const CPortInfo& port : source.ListPorts()) {
        const int number = ComNumber(port.ComName);
        if (number < 1) {
            break;  // past the table
        }
        table.resize(static_cast<std::size_t>(number));
        table[static_cast<std::size_t>(number - 1)] = port;
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i].ComName = ComNameOf(static_cast<int>(i));  // a place with no device too
    }
    return table;
}

std::optional<int> ReadAdapterTimer(const std::string& path) {
    CPortInfo port;
    ReadSysfs(ResolvedDevice(path), CPortRoots().SysTty, port);
    return port.LatencyTimerMs;
}

CSetLatencyResult SetAdapterTimer(const std::string& /*port*/, int /*ms*/) {
    CSetLatencyResult result;
    result.Result = ESetLatency::Unsupported;
    return result;
}
