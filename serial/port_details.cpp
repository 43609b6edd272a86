#include "serial/port_details.h"

#include <filesystem>
#include <fstream>
#include <system_error>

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

}  // namespace

CUsbPortDetails ReadUsbPortDetailsIn(const std::string& devicePath, const std::string& sysTtyRoot) {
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
            CUsbPortDetails details;
            details.VendorId = FirstLine(level / "idVendor");
            details.ProductId = FirstLine(level / "idProduct");
            details.Manufacturer = FirstLine(level / "manufacturer");
            details.Product = FirstLine(level / "product");
            details.SerialNumber = FirstLine(level / "serial");
            return details;
        }
        level = level.parent_path();
    }
    return {};
}

CUsbPortDetails ReadUsbPortDetails(const std::string& devicePath) {
    return ReadUsbPortDetailsIn(devicePath, "/sys/class/tty");
}
