/*
 * Words a CPortInfo for people and handles the COM names that go with it. DescribePort picks one
 * of the private formatters by the place the text is for, and IdentityChange builds its message
 * from the same adapter wording. The list, dialog and doctor texts first ask whether the port goes
 * by its Windows name, because such a port gets a shorter form. The functions keep no state and
 * work only from the values passed in, so a text is as fresh as the CPortInfo behind it.
 */
#include "ports/port_info.h"

#include <cctype>
#include <cstdio>

namespace {

// Windows names its ports itself, and --port takes that name as it stands ("COM3", or "\\.\COM3"
// as the device namespace has it): such a port is shown by its name, without a table place or a
// device path.
bool IsNamedAsWindowsDoes(const CPortInfo& port) {
    // The first test keeps a port with neither a path nor a COM name from counting as a match of
    // two empty strings. "\\.\COM3" with ComName "COM3" is true, "/dev/ttyUSB0" with "COM1" is
    // false.
    return !port.ComName.empty() && BareComName(port.Path) == port.ComName;
}

std::string UsbIds(const CPortInfo& port) {
    return "usb " + port.VendorId + ":" + port.ProductId;
}

// The maker and the product as a list shows them: many adapters repeat the maker in the product.
std::string MakerAndProduct(const CPortInfo& port) {
    std::string name = port.Manufacturer;
    // "FTDI" and "FT232R USB UART" are joined, while a product that already contains "FTDI" stands
    // alone. An empty maker is found at position 0 of any product, so that case also ends in the
    // branch that takes the product alone.
    if (!port.Product.empty() && port.Product.find(name) == std::string::npos) {
        if (!name.empty()) {
            name += ' ';
        }
        name += port.Product;
    } else if (!port.Product.empty()) {
        name = port.Product;
    }
    return name;
}

std::string ListLine(const CPortInfo& port) {
    if (IsNamedAsWindowsDoes(port)) {
        char name[32];
        // Pads to six characters so that the products line up: "COM3" gets two spaces here and a
        // third from the product part.
        std::snprintf(name, sizeof name, "%-6s", port.ComName.c_str());
        std::string line = name;
        if (!port.Product.empty()) {
            line += " " + port.Product;
        }
        if (port.LatencyTimerMs) {
            line += "  latency " + std::to_string(*port.LatencyTimerMs) + " ms";
        }
        // With no product and no timer only the padded name is left; this takes the padding off
        // again.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        return line;
    }
    char place[64];
    // The first column is the place in the port table, which counts from 0 while COM names count
    // from 1: "COM12" is shown as place 11.
    std::snprintf(place, sizeof place, "%2d  %-5s  ", ComNumber(port.ComName) - 1,
                  port.ComName.c_str());
    std::string line = place + port.Path;
    if (port.IsUsb()) {
        line += "  " + UsbIds(port);
        if (const std::string name = MakerAndProduct(port); !name.empty()) {
            line += "  " + name;
        }
        if (!port.SerialNumber.empty()) {
            line += "  serial " + port.SerialNumber;
        }
        if (port.LatencyTimerMs) {
            line += "  latency " + std::to_string(*port.LatencyTimerMs) + " ms";
        }
    }
    if (port.Console) {
        line += "  console";
    }
    if (!port.StableName.empty()) {
        line += "  " + port.StableName;
    }
    return line;
}

std::string DialogEntry(const CPortInfo& port) {
    std::string text = port.ComName;
    if (port.Path.empty()) {
        return text;  // a place of the table with no device behind it
    }
    if (!IsNamedAsWindowsDoes(port)) {
        text += "  " + port.Path;
    }
    // The console mark takes precedence over the product name, so a console port shows no product
    // here.
    const std::string what = port.Console ? std::string("system console") : port.Product;
    if (!what.empty()) {
        text += "  " + what;
    }
    return text;
}

std::string DoctorLine(const CPortInfo& port) {
    std::string text;
    // Puts the comma before every part but the first, judging by whether text is still empty;
    // parts must therefore go through add to be separated properly.
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (IsNamedAsWindowsDoes(port)) {
        if (port.Present && !port.Product.empty()) {
            add(port.Product);
        }
        if (port.LatencyTimerMs) {
            add("FTDI latency timer " + std::to_string(*port.LatencyTimerMs) + " ms");
        }
        // Neither a product nor a timer was added, so the presence of the port is all there is to
        // say.
        if (text.empty()) {
            text = port.Present ? "serial port" : "not in Windows' list";
        }
        return text;
    }
    if (!port.Present) {
        return "not present";
    }
    if (port.IsUsb()) {
        // Both choices are strings inside port, so the reference stays valid without a copy. The
        // maker is used only when there is no product name.
        const std::string& name = port.Product.empty() ? port.Manufacturer : port.Product;
        if (!name.empty()) {
            add(name);
        }
        add(UsbIds(port));
    }
    // This part is added in either case, so the line for a present port is not empty even without
    // USB data.
    add(port.Driver.empty() ? "no driver known" : "driver " + port.Driver);
    if (port.LatencyTimerMs) {
        add("latency timer " + std::to_string(*port.LatencyTimerMs) +
            " ms (varnel-flash asks the driver for 1 ms while it updates)");
    }
    if (port.Console) {
        add("the system's console");
    }
    return text;
}

std::string Identity(const CPortInfo& port) {
    if (!port.IsUsb()) {
        return {};
    }
    // The serial number tells apart two adapters of one model; the ids are the fallback when the
    // adapter reports none.
    return port.SerialNumber.empty() ? UsbIds(port) : "serial " + port.SerialNumber;
}

std::string Adapter(const CPortInfo& port) {
    if (!port.IsUsb()) {
        return "no USB adapter";
    }
    return port.SerialNumber.empty() ? UsbIds(port) : UsbIds(port) + " serial " + port.SerialNumber;
}

}  // namespace

// All three fields must be equal, empty ones included. Two adapters of one model without serial
// numbers therefore compare equal, and so do two ports with no USB data at all.
bool IsSameAdapter(const CPortInfo& a, const CPortInfo& b) {
    return a.VendorId == b.VendorId && a.ProductId == b.ProductId &&
           a.SerialNumber == b.SerialNumber;
}

std::string DescribePort(const CPortInfo& port, EPortWording wording) {
    switch (wording) {
        case EPortWording::ListLine:
            return ListLine(port);
        case EPortWording::DialogEntry:
            return DialogEntry(port);
        case EPortWording::Doctor:
            return DoctorLine(port);
        case EPortWording::Identity:
            return Identity(port);
        case EPortWording::Adapter:
            // Leaves the switch for the return below it, so the function has a return on every
            // path without a default label, and a compiler can still warn when a new wording is
            // not handled.
            break;
    }
    return Adapter(port);
}

std::string IdentityChange(const std::string& path, const CPortInfo& chosen, const CPortInfo& now) {
    if (IsSameAdapter(chosen, now)) {
        return {};
    }
    return "identity changed: " + path + " is now " + Adapter(now) + ", it was chosen as " +
           Adapter(chosen) + "; not flashed";
}

int ComNumber(const std::string& name) {
    // Three letters and one to three digits are accepted, so the number is at most 999 and the sum
    // below cannot overflow.
    if (name.size() < 4 || name.size() > 6) {
        return 0;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        // The cast matters: toupper and isdigit are undefined for negative char values, which
        // bytes above 127 can be.
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) {
            return 0;
        }
    }
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            return 0;
        }
        // For "COM12" the number goes from 0 to 1 and then to 1 * 10 + 2 = 12.
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

std::string ComNameOf(int tableIndex) {
    // The counterpart of ComNumber(name) - 1 in the list line: index 11 gives "COM12", and that
    // name leads back to 11.
    return "COM" + std::to_string(tableIndex + 1);
}

std::string BareComName(const std::string& port) {
    const std::string prefix = "\\\\.\\";
    // A text shorter than the prefix is compared as far as it goes and simply differs, so short
    // and empty names come back unchanged.
    return port.compare(0, prefix.size(), prefix) == 0 ? port.substr(prefix.size()) : port;
}
