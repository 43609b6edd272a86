#include "runner/port_failure.h"

#include "ports/port_table.h"

namespace {

struct CReasonHint {
    const char* Reason;  // as the port reports it
    const char* Hint;
};

constexpr CReasonHint kHints[] = {
    {"Permission denied", "is your user in the dialout group?"},
    {"Device or resource busy", "another program has the port open"},
    {"No such file or directory", "--list-ports shows the serial ports found"},
};

constexpr const char* kNotASerialDevice = "not a serial device";

// What to do about a port that is not there.
std::string MissingPortHint([[maybe_unused]] const std::string& port) {
#ifndef _WIN32
    // --list-ports shows COM names beside the paths; here a port is opened by its path.
    if (const int number = ComNumber(port); number > 0) {
        // COM names are the table's: the system console is never COM1, which may name nothing.
        const std::vector<CPortInfo> table = PortTable();
        const auto place = static_cast<std::size_t>(number - 1);
        if (place < table.size() && !table[place].Path.empty()) {
            return "on Linux --port takes the device's path: --port " + table[place].Path + " (" +
                   port + " in --list-ports)";
        }
        return "on Linux --port takes the device's path, such as /dev/ttyUSB0; --list-ports "
               "shows the serial ports found";
    }
#endif
    return {};
}

}  // namespace

std::string DescribePortFailure(const std::string& message, const std::string& port,
                                const std::string& reason) {
    if (reason.empty()) {
        return message + " " + port;
    }
    if (reason == kNotASerialDevice) {
        return message + " " + port + " is " + kNotASerialDevice;
    }
    std::string text = message + " " + port + ": " + reason;
    std::string hint = MissingPortHint(port);
    for (const CReasonHint& entry : kHints) {
        if (hint.empty() && reason == entry.Reason) {
            hint = entry.Hint;
        }
    }
    if (!hint.empty()) {
        text += " \u2014 " + hint;
    }
    return text;
}
