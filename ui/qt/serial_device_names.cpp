#include "ui/qt/serial_device_names.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// A USB serial function sits one level (ttyACM: the interface) or two levels (ttyUSB: the
// usb-serial port, then the interface) below the USB device that carries the product string.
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

}  // namespace

std::string UsbProductNameIn(const std::string& devicePath, const std::string& sysTtyRoot) {
    std::error_code ec;
    fs::path device = fs::canonical(devicePath, ec);
    if (ec) {
        device = devicePath;
    }
    const fs::path sysEntry = fs::path(sysTtyRoot) / device.filename();
    fs::path level = fs::canonical(sysEntry / "device", ec);
    if (ec) {
        return {};
    }
    for (int i = 0; i < kLevelsToUsbDevice && level.has_relative_path(); ++i) {
        if (fs::exists(level / "idVendor", ec)) {
            // The USB device itself: its product string, if it reports one.
            return fs::exists(level / "product", ec) ? FirstLine(level / "product") : std::string();
        }
        level = level.parent_path();
    }
    return {};
}

std::string UsbProductName(const std::string& devicePath) {
    return UsbProductNameIn(devicePath, "/sys/class/tty");
}

std::string DescribePortEntry(const std::string& comName, const std::string& devicePath,
                              const std::string& productName) {
    std::string text = comName;
    if (!devicePath.empty()) {
        text += "  " + devicePath;
        if (!productName.empty()) {
            text += "  " + productName;
        }
    }
    return text;
}
