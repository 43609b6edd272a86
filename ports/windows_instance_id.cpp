/*
 * Goes up the ids from the port and takes the vendor and product ids from the USB nodes, matching
 * in capitals but cutting the serial number from the id as given.
 */
#include "ports/windows_instance_id.h"

#include <cctype>

#include "base/ascii.h"

namespace {

// "VID_0403&PID_6001&MI_00" -> the four hex digits after key ("VID_"), lower case; empty if absent.
std::string IdField(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    // "VID_0403" just fits: 0 + 4 + 4 is not above 8. One digit fewer is refused, so substr gives
    // four characters.
    if (at == std::string::npos || at + key.size() + 4 > text.size()) {
        return {};
    }
    const std::string digits = text.substr(at + key.size(), 4);
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return {};
        }
    }
    return AsciiLower(digits);
}

}  // namespace

CPortInfo UsbIdentityFromInstanceIds(const std::vector<std::string>& portThenParents) {
    CPortInfo identity;
    for (const std::string& id : portThenParents) {
        const std::string upper = AsciiUpper(id);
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
        // Set before the interface test, so an interface's ids stand even when no usable parent
        // follows; a USB parent with ids overwrites them.
        identity.VendorId = vendor;
        identity.ProductId = product;
        // An interface of a composite device: the device itself, a level up, has the serial.
        if (hardware.find("&MI_") != std::string::npos) {
            continue;
        }
        const std::string instance = id.substr(second + 1);
        // "A10K3XYZ" is taken, "5&2C9B8F1&0&2" leaves SerialNumber unset.
        if (instance.find('&') == std::string::npos) {
            identity.SerialNumber = instance;
        }
        break;
    }
    return identity;
}
