#include "serial/windows_ports.h"

#include <windows.h>
// After windows.h:
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

// The number of "COM12"; 0 for any other name.
unsigned long ComNumber(const std::string& name) {
    if (name.size() <= 3 || _strnicmp(name.c_str(), "COM", 3) != 0) {
        return 0;
    }
    return std::strtoul(name.c_str() + 3, nullptr, 10);
}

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

// COM name -> friendly name, from the Ports device class of the device manager.
std::map<std::string, std::string> FriendlyNames() {
    std::map<std::string, std::string> names;
    HDEVINFO devices = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        return names;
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
        char friendly[256] = {};
        if (!portName.empty() &&
            SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<BYTE*>(friendly),
                                              sizeof friendly - 1, nullptr)) {
            names[portName] = friendly;
        }
    }
    SetupDiDestroyDeviceInfoList(devices);
    return names;
}

}  // namespace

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
    std::sort(ports.begin(), ports.end(), [](const CPresentPort& a, const CPresentPort& b) {
        const unsigned long na = ComNumber(a.Name);
        const unsigned long nb = ComNumber(b.Name);
        return na != nb ? na < nb : a.Name < b.Name;
    });
    return ports;
}
