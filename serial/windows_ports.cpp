/*
 * Lists the machine's COM ports, identifies the device behind one, and reads or writes the latency
 * timer of FTDI adapters. The list joins the names in the SERIALCOMM registry key with friendly
 * names from the device manager; the identity comes from walking up the device tree from the port.
 * Both timer functions first find the adapter's registry key by its port name. Nothing is cached,
 * so each call sees the ports as they are at that moment.
 */
#include "serial/windows_ports.h"

#include <windows.h>
// After windows.h:
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

// The number of "COM12"; 0 for any other name.
unsigned long ComNumber(const std::string& name) {
    // The name must have something after "COM", in either case of letters. strtoul reads the
    // digits in base 10, so "COM12" gives 12 and "COMX" gives 0.
    if (name.size() <= 3 || _strnicmp(name.c_str(), "COM", 3) != 0) {
        return 0;
    }
    return std::strtoul(name.c_str() + 3, nullptr, 10);
}

// Empty when the value is missing, is not REG_SZ or does not fit in 255 bytes.
std::string ReadStringValue(HKEY key, const char* valueName) {
    char data[256] = {};
    // One byte is held back because registry strings need not be stored with a terminator; strnlen
    // then drops the terminator if there is one.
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
        // Both sizes are set again in each round, because the call overwrites them with the
        // lengths it found.
        DWORD nameSize = sizeof valueName;
        char data[256] = {};
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG result = RegEnumValueA(key, index, valueName, &nameSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        // An entry of another type or one too long for the buffer is skipped, and the next index
        // is still read.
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
    // DIGCF_PRESENT leaves out adapters that Windows remembers but that are not plugged in.
    HDEVINFO devices = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA device{};
    // SetupDiEnumDeviceInfo fails unless the structure's size is filled in first.
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        // DIREG_DEV opens the device's hardware key, which holds PortName. The class also covers
        // printer ports, so a visitor may be given a name such as "LPT1".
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
    // The handle and device passed to visit are valid only until here; visitors must copy what
    // they want to keep.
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

// COM name -> friendly name, from the Ports device class of the device manager.
std::map<std::string, std::string> FriendlyNames() {
    // Devices without a friendly name are left out, so a lookup that finds nothing means there is
    // no text to show.
    std::map<std::string, std::string> names;
    ForEachPortDevice([&names](HDEVINFO devices, SP_DEVINFO_DATA& device, const std::string& port) {
        const std::string friendly = FriendlyName(devices, device);
        if (!friendly.empty()) {
            names[port] = friendly;
        }
        return true;
    });
    return names;
}

constexpr const char* kFtdiBus = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";

// Collects the names first, so that callers can open the subkeys in a plain loop. Registry key
// names have at most 255 characters, which fits the buffer with its terminator; the size returned
// does not count the terminator.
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

// No value when it is missing or not a REG_DWORD, which keeps "not set" apart from a stored 0.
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
        // Closed before found is tested, so the key is released whether or not the search ends
        // here.
        RegCloseKey(deviceKey);
        if (found) {
            break;
        }
    }
    RegCloseKey(bus);
    return found;
}

}  // namespace

// Strips the device prefix used to open ports, turning "\\.\COM12" into "COM12", the form stored
// in the registry. Other names come back unchanged.
std::string BareComName(const std::string& port) {
    const std::string prefix = "\\\\.\\";
    return port.compare(0, prefix.size(), prefix) == 0 ? port.substr(prefix.size()) : port;
}

// No value means that no FTDI key was found for this port or that it could not be opened.
std::optional<int> ReadFtdiLatencyTimer(const std::string& comName) {
    const std::optional<std::string> path = FtdiParametersKey(BareComName(comName));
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

// Answers for the token the calling thread runs under. If either system call fails the answer is
// no.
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

// The checks run in this order so that a port that is not FTDI is reported as such even to an
// ordinary user, and PreviousMs is filled in even when the change is then refused for lack of
// rights.
CSetLatencyResult WriteFtdiLatencyTimer(const std::string& comName, int ms) {
    CSetLatencyResult result;
    const std::optional<std::string> path = FtdiParametersKey(BareComName(comName));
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
        // ms is stored exactly as given, so the caller has to pass a value the driver accepts.
        const DWORD value = static_cast<DWORD>(ms);
        status = RegSetValueExA(key, "LatencyTimer", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    // Windows can refuse the key even after the group check passed; the result is then the same as
    // for a user without rights.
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

// SERIALCOMM decides which ports are listed; the device manager only adds text. A port whose
// driver is outside the Ports class therefore still appears, with an empty FriendlyName.
std::vector<CPresentPort> ListPresentComPorts() {
    const std::map<std::string, std::string> friendly = FriendlyNames();
    std::vector<CPresentPort> ports;
    for (const std::string& name : SerialCommNames()) {
        CPresentPort port{name, {}};
        if (const auto it = friendly.find(name); it != friendly.end()) {
            port.FriendlyName = it->second;
        }
        ports.push_back(port);
    }
    // Orders by number, so COM3 comes before COM10, which plain text order would reverse. Names
    // without a number count as 0 and come first, sorted by text among themselves.
    std::sort(ports.begin(), ports.end(), [](const CPresentPort& a, const CPresentPort& b) {
        const unsigned long na = ComNumber(a.Name);
        const unsigned long nb = ComNumber(b.Name);
        return na != nb ? na < nb : a.Name < b.Name;
    });
    return ports;
}

// Finds the port's device by name, ignoring case, and derives the USB details from the ids above
// it. If no device matches, the details keep their initial values.
CUsbPortDetails ReadComPortIdentity(const std::string& port) {
    const std::string comName = BareComName(port);
    CUsbPortDetails details;
    ForEachPortDevice([&](HDEVINFO devices, SP_DEVINFO_DATA& device, const std::string& name) {
        if (_stricmp(name.c_str(), comName.c_str()) != 0) {
            return true;
        }
        // The port's instance id, then its parents' up to the USB device (an FTDI port is two
        // levels below it, an interface of a composite device one).
        std::vector<std::string> chain;
        DEVINST node = device.DevInst;
        // At most four ids are gathered, the port's own included. If a step fails, the ids found
        // so far are still used.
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
        details = UsbDetailsFromInstanceIds(chain);
        if (details.IsUsb()) {
            details.Product = FriendlyName(devices, device);
        }
        // The port has been found, so the remaining devices need no visit.
        return false;
    });
    // Asked only for USB ports; a USB adapter that is not FTDI also ends up without a value, as no
    // FTDI key carries its name.
    details.LatencyTimerMs = details.IsUsb() ? ReadFtdiLatencyTimer(comName) : std::nullopt;
    return details;
}
