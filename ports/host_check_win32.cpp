// The host check on Windows: the registry's list of serial ports (SERIALCOMM), the FTDI driver's
// latency timer of each port, and whether the port can be opened now (it is closed again at once:
// Windows tells a port in use only to whoever tries).
#include <windows.h>

#include <algorithm>
#include <optional>

#include "ports/adapter_latency.h"
#include "ports/host_check.h"
#include "ports/port_source.h"

// An empty value is enough here, because CheckHost below leaves its user parameter unnamed and
// reads nothing from it.
CHostUser CurrentHostUser() {
    return {};
}

// Takes one snapshot of the ports with ListPorts, settles which names to check, then adds one
// entry to Ports and zero or more findings per name. An empty ports argument means every port in
// the snapshot.
CHostReport CheckHost(const std::vector<std::string>& ports, const std::string& /*root*/,
                      const CHostUser& /*user*/) {
    CHostReport report;
    const std::vector<CPortInfo> present = ListPorts();
    std::vector<std::string> names;
    for (const std::string& port : ports) {
        // The prefix must come off here because it is put back before the open below; "\\.\COM3"
        // would otherwise get it twice.
        names.push_back(BareComName(port));
    }
    if (names.empty()) {
        for (const CPortInfo& port : present) {
            names.push_back(port.Path);
        }
    }
    // Reached with no names only when the caller gave none and the snapshot is empty too. The
    // finding then carries an empty port name, and the loop below has nothing to do.
    if (names.empty()) {
        report.Findings.push_back(
            {"", "Windows lists no serial port",
             "plug the device's USB-serial adapter in; Device Manager > Ports (COM & LPT) shows "
             "the ports Windows has, and a device with a yellow mark there needs its maker's "
             "driver"});
    }
    for (const std::string& name : names) {
        const auto listed = std::find_if(present.begin(), present.end(), [&](const CPortInfo& p) {
            return p.Device == DeviceKey(name);
        });
        // A name missing from the snapshot is read on its own, so the report still gets an entry
        // for it; its Present flag decides what follows.
        CPortInfo port = listed != present.end() ? *listed : ReadPortInfo(name);
        // The lookup goes by device key, so the entry found may spell its path differently; the
        // report keeps the name as it was asked for.
        port.Path = name;
        report.Ports.push_back(port);
        if (!port.Present) {
            report.Findings.push_back(
                {name,
                 name + " is not in Windows' list of serial ports: the adapter is unplugged "
                        "or its driver is not loaded",
                 "plug it in and look for it in Device Manager > Ports (COM & LPT); a device "
                 "with a yellow mark there needs its maker's driver"});
            // Opening an absent port would add a second finding with the same cause, so the
            // remaining checks are skipped.
            continue;
        }
        // Windows opens COM10 and above only through this prefix, and it works for the lower
        // numbers as well.
        const std::string device = "\\\\.\\" + name;
        // Serial ports have to be opened with share mode 0 and OPEN_EXISTING. That exclusive
        // access is also what makes the open fail while another program holds the port.
        HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        } else if (const DWORD error = GetLastError();
                   error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            report.Findings.push_back(
                {name, name + " is in use by another program (Windows does not say which)",
                 "close the program that holds it (a terminal, another flashing tool, a modem "
                 "or GPS utility), then update again"});
        } else {
            report.Findings.push_back(
                {name,
                 name + " is listed but cannot be opened (system error " + std::to_string(error) +
                     ")",
                 "plug the adapter out and in again; Device Manager > Ports (COM & LPT) shows "
                 "whether its driver works"});
        }
        // The timer was read with the port's data and not through the handle, so this finding can
        // also follow one about a port in use. A timer equal to the limit is not reported.
        if (port.LatencyTimerMs && *port.LatencyTimerMs > kSlowAdapterTimerMs) {
            CAdapterLatency latency;
            latency.TimerMs = port.LatencyTimerMs;
            report.Findings.push_back(
                {name,
                 "the FTDI driver's latency timer of " + name + " is " +
                     std::to_string(*port.LatencyTimerMs) +
                     " ms: each answer of the device may wait that long, which can make an update "
                     "several times slower",
                 LatencyFixAdvice(name, latency)});
        }
    }
    return report;
}
