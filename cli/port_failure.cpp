#include "cli/port_failure.h"

#include <cctype>

#include "serial/port_table.h"
#include "serial/serial_link.h"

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

#ifndef _WIN32
// The number of a Windows port name ("COM3", "com12"); 0 for anything else.
int ComNumber(const std::string& port) {
    if (port.size() < 4 || port.size() > 6) {
        return 0;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(port[i])) != "COM"[i]) {
            return 0;
        }
    }
    int number = 0;
    for (std::size_t i = 3; i < port.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(port[i]))) {
            return 0;
        }
        number = number * 10 + (port[i] - '0');
    }
    return number;
}
#endif

// What to do about a port that is not there.
std::string MissingPortHint([[maybe_unused]] const std::string& port) {
#ifndef _WIN32
    // --list-ports shows COM names beside the paths; here a port is opened by its path.
    if (const int number = ComNumber(port); number > 0) {
        // COM names are the table's: the system console is never COM1, which may name nothing.
        const std::vector<std::string> present = DiscoveredPortTable();
        if (static_cast<std::size_t>(number) <= present.size() && !present[number - 1].empty()) {
            return "on Linux --port takes the device's path: --port " + present[number - 1] + " (" +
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
