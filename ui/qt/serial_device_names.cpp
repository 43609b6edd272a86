/*
 * Composes a port entry's text and looks up the USB product name in it through
 * ReadUsbPortDetailsIn, under a root directory the caller can replace.
 */
#include "ui/qt/serial_device_names.h"

#include "serial/port_details.h"

std::string UsbProductNameIn(const std::string& devicePath, const std::string& sysTtyRoot) {
    return ReadUsbPortDetailsIn(devicePath, sysTtyRoot).Product;
}

std::string UsbProductName(const std::string& devicePath) {
    return UsbProductNameIn(devicePath, "/sys/class/tty");
}

std::string DescribePortEntry(const std::string& comName, const std::string& devicePath,
                              const std::string& productName) {
    std::string text = comName;
    // Without a device path the product name is left out too.
    if (!devicePath.empty()) {
        text += "  " + devicePath;
        if (!productName.empty()) {
            text += "  " + productName;
        }
    }
    return text;
}
