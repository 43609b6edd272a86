/*
 * Carries out the commands that look at ports or set them up without flashing: listing them,
 * checking the host and setting an adapter's latency timer. Each command gathers its facts through
 * the port functions, has them put into words, prints to the streams it was given and returns the
 * exit code. The wording is kept in functions that return text, apart from the printing.
 */
#include "cli/port_commands.h"

#include <optional>

#include "cli/doctor_report.h"
#include "ports/host_check.h"
#include "ports/port_scan.h"
#include "ports/port_selector.h"
#include "runner/exit_codes.h"

// Ports without a ComName are skipped. If none is left the text is empty, which ListPortsCommand
// takes as no ports found.
std::string FormatPortList(const std::vector<CPortInfo>& ports) {
    std::string text;
    for (const CPortInfo& port : ports) {
        if (!port.ComName.empty()) {
            text += DescribePort(port, EPortWording::ListLine) + "\n";
        }
    }
    return text;
}

// Finding no port is still a success: the notice goes to err and out stays empty, so a program
// reading the list sees no stray line.
int ListPortsCommand(const CPortSource& ports, std::FILE* out, std::FILE* err) {
    const std::string list = FormatPortList(ports.ListPorts());
    if (list.empty()) {
        std::fputs("varnel-flash: no serial ports found\n", err);
    }
    std::fputs(list.c_str(), out);
    return kExitSuccess;
}

// Sorts the given texts into server URLs, paths and selectors, resolves the selectors to the paths
// present now, then checks the paths and the servers separately and merges the findings into one
// report. The exit code is taken from that report, so every finding has to be in it by then.
int DoctorCommand(const std::vector<std::string>& ports, std::uint32_t baudRate, std::FILE* out,
                  const CPortSource& source) {
    // A serial server's URL is connected to. A glob or an identity stands for the ports it
    // matches now; one that matches none is no port that could be missing or cabled wrong.
    std::vector<std::string> paths;
    std::vector<std::string> servers;
    std::vector<CHostFinding> unmatched;
    for (const std::string& text : ports) {
        if (IsPortUrl(text)) {
            servers.push_back(text);
            continue;
        }
        std::string reason;
        const std::optional<CPortSelector> selector = ParsePortSelector(text, reason);
        // A text that does not parse as a selector is treated as a path too, and the reason is
        // dropped; the host check then deals with it as given.
        if (!selector || selector->Kind == EPortSelectorKind::Path) {
            paths.push_back(text);
            continue;
        }
        const std::vector<CChosenPort> found = CPortScanner({*selector}, source).ScanPresent();
        if (found.empty()) {
            unmatched.push_back(
                {text, "no port matches " + text + " now",
                 "plug the adapter in; 'varnel-flash --list-ports' shows each port with its USB "
                 "serial number and ids"});
        }
        for (const CChosenPort& port : found) {
            paths.push_back(port.Port.Path);
        }
    }
    // An empty path list makes CheckHost look at every port. When only servers or unmatched
    // selectors were given, the check is therefore skipped and the report stays empty, instead of
    // covering ports nobody asked about.
    CHostReport report;
    // No port given: every port of this machine.
    if (!paths.empty() || (unmatched.empty() && servers.empty())) {
        report = CheckHost(paths, "/", CurrentHostUser());
    }
    // Unmatched selectors come before the findings of the host check, and those of the servers
    // follow after both.
    report.Findings.insert(report.Findings.begin(), unmatched.begin(), unmatched.end());
    std::vector<std::string> serverLines;
    for (const std::string& url : servers) {
        CServerCheck check = CheckServerPort(url, baudRate);
        serverLines.push_back(check.Line);
        if (check.Finding) {
            report.Findings.push_back(*check.Finding);
        }
    }
    std::fputs(FormatHostReport(report, serverLines).c_str(), out);
    return DoctorExitCode(report);
}

// Only the Done case sets the second member, to false; the others leave it at the type's default.
// SetLatencyCommand picks the stream and the exit code by it, so a new case has to choose it
// knowingly.
CSetLatencyReport DescribeSetLatency(const std::string& given, int ms,
                                     const CSetLatencyResult& result) {
    const std::string port = BareComName(given);
    switch (result.Result) {
        case ESetLatency::Done: {
            // The former value is told only if it is known: 16 gives " (it was 16 ms)", none gives
            // nothing.
            const std::string before =
                result.PreviousMs ? " (it was " + std::to_string(*result.PreviousMs) + " ms)" : "";
            return {port + ": FTDI latency timer set to " + std::to_string(ms) + " ms" + before +
                        "; it takes effect when the port is next opened (with some drivers: "
                        "when the adapter is plugged in again)",
                    false};
        }
        case ESetLatency::NotAnFtdiPort:
            return {port + " is no FTDI adapter's port (no FTDIBUS device has PortName " + port +
                    "): there is no latency timer to set; nothing was changed"};
        case ESetLatency::NotAdministrator:
            return {"setting the latency timer of " + port +
                    " needs an administrator: run 'varnel-flash --port " + port +
                    " --set-latency " + std::to_string(ms) +
                    "' in a command prompt opened with 'Run as administrator', or set it in "
                    "Device Manager; nothing was changed"};
        case ESetLatency::Unsupported:
            return {
                "--set-latency sets the latency timer of Windows' FTDI driver. On Linux "
                "varnel-flash asks the driver for a 1 ms timer each time it opens the port; "
                "for other programs, 'echo " +
                std::to_string(ms) +
                " | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer' sets an FTDI "
                "adapter's timer until it is plugged in again; nothing was changed"};
        // Leaves the switch for the return below it, which also gives the function a result for a
        // value outside the cases.
        case ESetLatency::Failed:
            break;
    }
    return {"the latency timer of " + port + " could not be written (" + result.Reason +
            "); nothing was changed"};
}

// The timer is set while the arguments are evaluated, so the attempt is over before anything is
// printed. Every kind of problem ends with the same exit code; only the text tells them apart.
int SetLatencyCommand(const std::string& port, int ms, std::FILE* out, std::FILE* err) {
    const CSetLatencyReport report = DescribeSetLatency(port, ms, SetAdapterTimer(port, ms));
    if (report.Problem) {
        std::fprintf(err, "varnel-flash: %s\n", report.Text.c_str());
        return kExitUsage;
    }
    std::fprintf(out, "%s\n", report.Text.c_str());
    return kExitSuccess;
}
