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
    CUsbPortDetails details;
    const fs::path driver = fs::canonical(level / "driver", ec);
    if (!ec) {
        details.Driver = driver.filename().string();
    }
    // ftdi_sio shows its timer next to the usb-serial port.
    const std::string latency = FirstLine(level / "latency_timer");
    if (!latency.empty() && latency.find_first_not_of("0123456789") == std::string::npos &&
        latency.size() <= 3) {
        details.LatencyTimerMs = std::stoi(latency);
    }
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
