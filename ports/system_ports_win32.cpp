// The ports of a Windows machine: the registry's list of ports (SERIALCOMM), what the device
// manager says of each (its friendly name, and the USB device above it by the instance ids of the
// port and its parents), and the FTDI driver's latency timer in its registry key.
#include <windows.h>
// After windows.h:
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <optional>

#include "base/ascii.h"
#include "ports/adapter_latency.h"
#include "ports/port_selector.h"
#include "ports/port_source.h"
#include "ports/port_table.h"
#include "ports/windows_instance_id.h"
#include "ports/windows_ports.h"

namespace {

std::string ReadStringValue(HKEY key, const char* valueName) {
    char data[256] = {};
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    return std::string(data, strnlen(data, size));
}

// The value data of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: one COM name per loaded port driver.
std::vector<std::string> SerialCommNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return names;
    }
    for (DWORD index = 0;; ++index) {
        char valueName[256];
        DWORD nameSize = sizeof valueName;
        char data[256] = {};
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG result = RegEnumValueA(key, index, valueName, &nameSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result == ERROR_SUCCESS && type == REG_SZ) {
            names.emplace_back(data, strnlen(data, dataSize));
        }
    }
    RegCloseKey(key);
    return names;
}

// Calls visit(devices, device, portName) for each present device of the device manager's Ports
// class that has a port name, until visit returns false.
template <typename Visit>
void ForEachPortDevice(Visit visit) {
    HDEVINFO devices = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        const std::string portName = ReadStringValue(key, "PortName");
        RegCloseKey(key);
        if (!portName.empty() && !visit(devices, device, portName)) {
            break;
        }
    }
    SetupDiDestroyDeviceInfoList(devices);
}

// The device's friendly name ("USB Serial Port (COM3)"); empty when Windows has none.
std::string FriendlyName(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    char friendly[256] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                           reinterpret_cast<BYTE*>(friendly), sizeof friendly - 1,
                                           nullptr)) {
        return {};
    }
    return friendly;
}

// The instance ids of the device, then its parents' up to the USB device (an FTDI port is two
// levels below it, an interface of a composite device one).
std::vector<std::string> InstanceIdChain(DEVINST node) {
    std::vector<std::string> chain;
    for (int level = 0; level < 4; ++level) {
        char id[MAX_DEVICE_ID_LEN + 1] = {};
        if (CM_Get_Device_IDA(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
            break;
        }
        chain.emplace_back(id);
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
            break;
        }
        node = parent;
    }
    return chain;
}

// What the device manager says of each port by its COM name in capitals: its friendly name as
// the product and the USB device behind it.
std::map<std::string, CPortInfo> DeviceManagerPorts() {
    std::map<std::string, CPortInfo> ports;
    ForEachPortDevice([&ports](HDEVINFO devices, SP_DEVINFO_DATA& device, const std::string& name) {
        CPortInfo port = UsbIdentityFromInstanceIds(InstanceIdChain(device.DevInst));
        port.Product = FriendlyName(devices, device);
        ports.emplace(AsciiUpper(name), port);
        return true;
    });
    return ports;
}

constexpr const char* kFtdiBus = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";

std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD size = sizeof name;
        const LONG result =
            RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result == ERROR_SUCCESS) {
            names.emplace_back(name, size);
        }
    }
    return names;
}

std::optional<int> ReadDwordValue(HKEY key, const char* valueName) {
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// The "Device Parameters" key (below HKLM) of the FTDI adapter whose PortName is comName.
std::optional<std::string> FtdiParametersKey(const std::string& comName) {
    HKEY bus = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFtdiBus, 0, KEY_READ, &bus) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    for (const std::string& device : SubkeyNames(bus)) {
        HKEY deviceKey = nullptr;
        if (RegOpenKeyExA(bus, device.c_str(), 0, KEY_READ, &deviceKey) != ERROR_SUCCESS) {
            continue;
        }
        for (const std::string& instance : SubkeyNames(deviceKey)) {
            const std::string relative = instance + "\\Device Parameters";
            HKEY parameters = nullptr;
            if (RegOpenKeyExA(deviceKey, relative.c_str(), 0, KEY_READ, &parameters) !=
                ERROR_SUCCESS) {
                continue;
            }
            const std::string portName = ReadStringValue(parameters, "PortName");
            RegCloseKey(parameters);
            if (!portName.empty() && _stricmp(portName.c_str(), comName.c_str()) == 0) {
                found = std::string(kFtdiBus) + "\\" + device + "\\" + relative;
                break;
            }
        }
        RegCloseKey(deviceKey);
        if (found) {
            break;
        }
    }
    RegCloseKey(bus);
    return found;
}

// The timer the FTDI adapter on comName runs, where the driver keeps one.
std::optional<int> ReadFtdiLatencyTimer(const std::string& comName) {
    const std::optional<std::string> path = FtdiParametersKey(comName);
    if (!path) {
        return std::nullopt;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path->c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // An adapter without the value runs the driver's default.
    constexpr int kFtdiDefaultTimerMs = 16;
    const std::optional<int> timer = ReadDwordValue(key, "LatencyTimer");
    RegCloseKey(key);
    return timer.value_or(kFtdiDefaultTimerMs);
}

// Whether this process runs with the administrators' rights (elevated, under UAC).
bool IsRunningAsAdministrator() {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) {
        return false;
    }
    // Under UAC a user who is not elevated holds the group for deny only: not a member here.
    BOOL member = FALSE;
    return CheckTokenMembership(nullptr, sid, &member) && member;
}

// A port of the list, or one read alone: what the device manager and the FTDI driver say of it.
CPortInfo Completed(CPortInfo port, const std::string& path, bool present) {
    port.Path = path;
    port.ComName = BareComName(path);
    port.Device = DeviceKey(path);
    port.Present = present;
    port.LatencyTimerMs = ReadFtdiLatencyTimer(port.ComName);
    return port;
}

}  // namespace

std::vector<std::string> ListComPortNames() {
    std::vector<std::string> names = SerialCommNames();
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int na = ComNumber(a);
        const int nb = ComNumber(b);
        return na != nb ? na < nb : a < b;
    });
    return names;
}

CPortSource::CPortSource(CPortRoots roots) : Roots(std::move(roots)) {}

std::vector<CPortInfo> CPortSource::ListPorts() const {
    const std::map<std::string, CPortInfo> known = DeviceManagerPorts();
    std::vector<CPortInfo> ports;
    for (const std::string& name : ListComPortNames()) {
        const auto it = known.find(AsciiUpper(name));
        ports.push_back(Completed(it != known.end() ? it->second : CPortInfo(), name, true));
    }
    return ports;
}

CPortInfo CPortSource::ReadPortInfo(const std::string& path) const {
    const std::string key = DeviceKey(path);
    for (const std::string& name : ListComPortNames()) {
        if (DeviceKey(name) == key) {
            const std::map<std::string, CPortInfo> known = DeviceManagerPorts();
            const auto it = known.find(key);
            return Completed(it != known.end() ? it->second : CPortInfo(), path, true);
        }
    }
    return Completed(CPortInfo(), path, false);
}

std::vector<std::string> CPortSource::MatchGlob(const std::string& glob) const {
    std::vector<std::string> names;
    for (const std::string& name : ListComPortNames()) {
        if (GlobMatches(AsciiLower(glob), AsciiLower(name))) {
            names.push_back(name);
        }
    }
    return names;
}

bool CPortSource::IsReady(const std::string& path) const {
    return !path.empty();
}

bool CPortSource::IsGone(const std::string& /*path*/) const {
    return false;
}

bool CPortSource::IsLeftBehind(const CPortInfo& /*port*/) const {
    return false;
}

std::string DeviceKey(const std::string& path) {
    return AsciiUpper(BareComName(path));
}

std::vector<CPortInfo> PortTable(const CPortSource& source) {
    return PlaceComPorts(source.ListPorts());
}

std::optional<int> ReadAdapterTimer(const std::string& path) {
    return ReadFtdiLatencyTimer(BareComName(path));
}

CSetLatencyResult SetAdapterTimer(const std::string& port, int ms) {
    CSetLatencyResult result;
    const std::string comName = BareComName(port);
    const std::optional<std::string> path = FtdiParametersKey(comName);
    if (!path) {
        result.Result = ESetLatency::NotAnFtdiPort;
        return result;
    }
    result.PreviousMs = ReadFtdiLatencyTimer(comName);
    if (!IsRunningAsAdministrator()) {
        result.Result = ESetLatency::NotAdministrator;
        return result;
    }
    HKEY key = nullptr;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path->c_str(), 0, KEY_SET_VALUE, &key);
    if (status == ERROR_SUCCESS) {
        const DWORD value = static_cast<DWORD>(ms);
        status = RegSetValueExA(key, "LatencyTimer", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    if (status == ERROR_ACCESS_DENIED) {
        result.Result = ESetLatency::NotAdministrator;
    } else if (status != ERROR_SUCCESS) {
        result.Result = ESetLatency::Failed;
        result.Reason = "system error " + std::to_string(status);
    } else {
        result.Result = ESetLatency::Done;
    }
    return result;
}
