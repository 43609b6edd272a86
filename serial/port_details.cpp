/*
 * Fills one details record by two separate routes, neither of which reports an error: whatever
 * can't be found stays empty. The sysfs route resolves the device path to a tty name, follows that
 * entry into the device tree, reads the driver and latency timer there, then climbs until a
 * directory holds the USB descriptors. The instance-id route only parses strings, walking from the
 * port towards its parents until one USB id settles the answer.
 */
#include "serial/port_details.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// A USB serial function sits one level (ttyACM: the interface) or two levels (ttyUSB: the
// usb-serial port, then the interface) below the USB device that carries the descriptors.
constexpr int kLevelsToUsbDevice = 4;

// A file that is missing or can't be read yields an empty string, because the failed getline
// leaves the line empty; callers need no existence check.
std::string FirstLine(const fs::path& file) {
    std::ifstream stream(file);
    std::string line;
    std::getline(stream, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.pop_back();
    }
    return line;
}

}  // namespace

CUsbPortDetails ReadUsbPortDetailsIn(const std::string& devicePath, const std::string& sysTtyRoot) {
    std::error_code ec;
    fs::path device = fs::canonical(devicePath, ec);
    if (ec) {
        device = devicePath;
    }
    const fs::path sysEntry = fs::path(sysTtyRoot) / device.filename();
    // Resolving the link matters for the climb below: parent_path only cuts text, so it reaches
    // the real parent device only from a canonical path.
    fs::path level = fs::canonical(sysEntry / "device", ec);
    if (ec) {
        return {};
    }
    CUsbPortDetails details;
    const fs::path driver = fs::canonical(level / "driver", ec);
    if (!ec) {
        details.Driver = driver.filename().string();
    }
    // ftdi_sio shows its timer next to the usb-serial port.
    const std::string latency = FirstLine(level / "latency_timer");
    // Digits only and at most three of them, so stoi can neither throw nor overflow.
    if (!latency.empty() && latency.find_first_not_of("0123456789") == std::string::npos &&
        latency.size() <= 3) {
        details.LatencyTimerMs = std::stoi(latency);
    }
    // The starting directory counts as the first level. For a ttyUSB port the passes test the
    // usb-serial port, the interface, then the USB device, where idVendor is found at i = 2.
    for (int i = 0; i < kLevelsToUsbDevice && level.has_relative_path(); ++i) {
        if (fs::exists(level / "idVendor", ec)) {
            details.VendorId = FirstLine(level / "idVendor");
            details.ProductId = FirstLine(level / "idProduct");
            details.Manufacturer = FirstLine(level / "manufacturer");
            details.Product = FirstLine(level / "product");
            details.SerialNumber = FirstLine(level / "serial");
            break;
        }
        level = level.parent_path();
    }
    return details;
}

CUsbPortDetails ReadUsbPortDetails(const std::string& devicePath) {
    return ReadUsbPortDetailsIn(devicePath, "/sys/class/tty");
}

namespace {

// "VID_0403&PID_6001&MI_00" -> the four hex digits after key ("VID_"), lower case; empty if absent.
std::string IdField(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos || at + key.size() + 4 > text.size()) {
        return {};
    }
    std::string digits = text.substr(at + key.size(), 4);
    for (char& c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return {};
        }
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digits;
}

}  // namespace

CUsbPortDetails UsbDetailsFromInstanceIds(const std::vector<std::string>& portThenParents) {
    CUsbPortDetails details;
    for (const std::string& id : portThenParents) {
        // Matching uses an upper-case copy of equal length, so offsets found in it also fit id,
        // from which the serial number is cut with its case intact.
        std::string upper = id;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // An FTDIBUS id is passed over here, leaving its USB parent to supply the details.
        if (upper.rfind("USB\\", 0) != 0) {
            continue;
        }
        const std::size_t second = upper.find('\\', 4);
        if (second == std::string::npos) {
            continue;
        }
        const std::string hardware = upper.substr(4, second - 4);
        const std::string vendor = IdField(hardware, "VID_");
        const std::string product = IdField(hardware, "PID_");
        if (vendor.empty() || product.empty()) {
            continue;
        }
        details.VendorId = vendor;
        details.ProductId = product;
        // An interface of a composite device: the device itself, a level up, has the serial.
        if (hardware.find("&MI_") != std::string::npos) {
            continue;
        }
        const std::string instance = id.substr(second + 1);
        if (instance.find('&') == std::string::npos) {
            details.SerialNumber = instance;
        }
        break;
    }
    return details;
}
