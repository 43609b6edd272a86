// varnel-flash: the firmware update from the command line. It drives the same workflow as the
// dialog ("Load MCU File", "Load FPGA files", "Update") and prints the dialog's sentences, one per
// line, on standard output (or JSON events with --json). See cli/flash_options.h for the command
// line and cli/exit_codes.h for how it ends.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/log.h"
#include "cli/console_streams.h"
#include "cli/doctor_report.h"
#include "cli/exit_codes.h"
#include "cli/flash_options.h"
#include "cli/flash_session.h"
#include "cli/input_files.h"
#include "cli/json_reporter.h"
#include "cli/multi_port_run.h"
#include "cli/port_listing.h"
#include "cli/progress_bar.h"
#include "cli/simulated_device.h"
#include "cli/text_reporter.h"
#include "cli/trace_output.h"
#include "serial/host_check.h"
#include "serial/serial_link.h"
#ifdef _WIN32
#include "cli/windows_port_listing.h"
#include "serial/windows_ports.h"
#endif

namespace {

void PrintError(const std::string& text) {
    std::fprintf(stderr, "varnel-flash: %s\n", text.c_str());
}

// A run that ends before any port is used: the reason on standard error and, with --json, an
// error event and the result on standard output.
int EndBeforeStart(const CFlashOptions& options, int code, const std::string& text) {
    PrintError(text);
    if (options.Json) {
        std::printf("%s\n", CJsonLine("error").AddString("text", text).Text().c_str());
        std::printf("%s\n", CJsonLine("result")
                                .AddBool("ok", false)
                                .AddInt("exit_code", code)
                                .AddString("error", text)
                                .Text()
                                .c_str());
        std::fflush(stdout);
    }
    return code;
}

// Every serial port of this machine, as --list-ports finds them.
std::vector<std::string> PresentPorts() {
#ifdef _WIN32
    std::vector<std::string> names;
    for (const CPresentPort& port : ListPresentComPorts()) {
        names.push_back(port.Name);
    }
    return names;
#else
    return DiscoverSerialPorts();
#endif
}

// The ports of the run: as given, or every port found for "all". Nothing (with the exit code in
// code) when they cannot be used.
std::optional<std::vector<std::string>> ResolvePorts(const CFlashOptions& options, int& code) {
    std::vector<std::string> ports = options.PortPaths;
    const bool all = std::find(ports.begin(), ports.end(), CFlashOptions::kAllPorts) != ports.end();
    if (all && ports.size() > 1) {
        code = EndBeforeStart(options, kExitUsage, "--port all takes no other --port");
        return std::nullopt;
    }
    if (all) {
        ports = PresentPorts();
        if (ports.empty()) {
            code = EndBeforeStart(options, kExitPortFailed, "no serial ports found");
            return std::nullopt;
        }
    }
    std::set<std::string> seen;
    for (const std::string& port : ports) {
        if (!seen.insert(port).second) {
            code = EndBeforeStart(options, kExitUsage, "port " + port + " given twice");
            return std::nullopt;
        }
    }
    return ports;
}

int ListPorts() {
#ifdef _WIN32
    // The ports Windows has, by their COM names: --port takes them as they stand.
    const std::string present = FormatPresentPorts(ListPresentComPorts());
    if (present.empty()) {
        PrintError("no serial ports found");
    }
    std::fputs(present.c_str(), stdout);
#else
    const std::string table = FormatPortTable(DiscoverSerialPorts(), ReadUsbPortDetails);
    if (table.empty()) {
        PrintError("no serial ports found");
    }
    std::fputs(table.c_str(), stdout);
#endif
    return kExitSuccess;
}

// --doctor: what stands in the way on this machine, each finding with its fix.
int Doctor(const CFlashOptions& options) {
    const CHostReport report = CheckHost(options.PortPaths, "/", CurrentHostUser());
    std::fputs(FormatHostReport(report).c_str(), stdout);
    return DoctorExitCode(report);
}

// --set-latency: the FTDI driver's latency timer of one port (Windows).
int SetLatency(const CFlashOptions& options) {
    const int ms = options.LatencyMs;
#ifdef _WIN32
    const std::string port = BareComName(options.PortPath);
    const CSetLatencyResult result = WriteFtdiLatencyTimer(port, ms);
    switch (result.Result) {
        case ESetLatency::Done: {
            const std::string before =
                result.PreviousMs ? " (it was " + std::to_string(*result.PreviousMs) + " ms)" : "";
            std::printf(
                "%s: FTDI latency timer set to %d ms%s; it takes effect when the port is "
                "next opened (with some drivers: when the adapter is plugged in again)\n",
                port.c_str(), ms, before.c_str());
            return kExitSuccess;
        }
        case ESetLatency::NotAnFtdiPort:
            PrintError(port + " is no FTDI adapter's port (no FTDIBUS device has PortName " + port +
                       "): there is no latency timer to set; nothing was changed");
            return kExitUsage;
        case ESetLatency::NotAdministrator:
            PrintError("setting the latency timer of " + port +
                       " needs an administrator: run 'varnel-flash --port " + port +
                       " --set-latency " + std::to_string(ms) +
                       "' in a command prompt opened with 'Run as administrator', or set it in "
                       "Device Manager; nothing was changed");
            return kExitUsage;
        case ESetLatency::Failed:
            break;
    }
    PrintError("the latency timer of " + port + " could not be written (" + result.Reason +
               "); nothing was changed");
    return kExitUsage;
#else
    PrintError(
        "--set-latency sets the latency timer of Windows' FTDI driver. On Linux varnel-flash "
        "asks the driver for a 1 ms timer each time it opens the port; for other programs, "
        "'echo " +
        std::to_string(ms) +
        " | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer' sets an FTDI "
        "adapter's timer until it is plugged in again; nothing was changed");
    return kExitUsage;
#endif
}

// Every given input file must be there, readable and not empty before anything is sent.
bool CheckInputFiles(const CFlashOptions& options) {
    struct CNamedFile {
        const char* Role;
        const std::optional<std::string>& Path;
    };
    const CNamedFile files[] = {
        {"MCU file", options.HexPath},
        {"FPGA algo file", options.AlgoPath},
        {"FPGA data file", options.DataPath},
    };
    for (const CNamedFile& file : files) {
        if (!file.Path) {
            continue;
        }
        if (const std::optional<std::string> reason = CheckInputFile(*file.Path)) {
            EndBeforeStart(options, kExitUsage,
                           std::string(file.Role) + " " + *file.Path + ": " + *reason);
            return false;
        }
    }
    return true;
}

CFlashSessionSettings SessionSettings(const CFlashOptions& options) {
    CFlashSessionSettings settings;
    settings.BaudIndex = options.BaudIndex;
    settings.AlgoPath = options.AlgoPath;
    settings.DataPath = options.DataPath;
    settings.FpgaTimeout = options.FpgaTimeout;
    settings.Check = options.Check;
    if (options.HexPath) {
        settings.HexPath = *options.HexPath;
    }
    return settings;
}

int FlashSeveral(const CFlashOptions& options, const std::vector<std::string>& ports) {
    CTraceOutput trace;  // what no port's thread writes is dropped
    if (!CheckInputFiles(options)) {
        return kExitUsage;
    }
    CMultiPortSettings settings;
    settings.Ports = ports;
    settings.Session = SessionSettings(options);
    settings.TraceFolder = options.TracePath;
    settings.Json = options.Json;
    CConsoleStreams streams(stdout, stderr);
    return RunPortsInParallel(settings, streams);
}

int Flash(const CFlashOptions& options) {
    std::vector<std::string> ports;
    if (options.Mode == EFlashMode::FlashPort) {
        int code = kExitSuccess;
        const std::optional<std::vector<std::string>> resolved = ResolvePorts(options, code);
        if (!resolved) {
            return code;
        }
        ports = *resolved;
        if (ports.size() > 1) {
            return FlashSeveral(options, ports);
        }
    }

    CTraceOutput trace;
    std::string reason;
    if (options.TracePath && !trace.OpenFile(*options.TracePath, reason)) {
        return EndBeforeStart(options, kExitUsage,
                              "trace file " + *options.TracePath + ": " + reason);
    }
    if (!CheckInputFiles(options)) {
        return kExitUsage;
    }

    CFlashSessionSettings settings = SessionSettings(options);
    CSimulatedDevice device;
    if (options.Mode == EFlashMode::Simulate) {
        if (!CSimulatedDevice::IsAvailable()) {
#ifdef _WIN32
            return EndBeforeStart(
                options, kExitUsage,
                "--simulate needs the device simulator, which plays the device on a POSIX "
                "pseudo-terminal: use the Linux build of varnel-flash for it (this Windows build "
                "flashes devices on COM ports)");
#else
            return EndBeforeStart(
                options, kExitUsage,
                "--simulate needs the device simulator, which this build does not include");
#endif
        }
        if (!options.HexPath) {
            if (!device.WriteSampleFirmware(reason)) {
                return EndBeforeStart(options, kExitUsage, "sample firmware: " + reason);
            }
            settings.HexPath = device.SampleFirmwarePath();
        }
        CSimulatedDeviceSettings deviceSettings;
        deviceSettings.LineBaud = options.BaudRate;
        deviceSettings.AlgoPath = options.AlgoPath;
        deviceSettings.DataPath = options.DataPath;
        if (!device.Start(deviceSettings, reason)) {
            return EndBeforeStart(options, kExitPortFailed, "simulated device: " + reason);
        }
        settings.PortPath = device.PortPath();
        settings.PortLabel = "simulated";
        Log("[varnel-flash] simulated device on %s, firmware %s\n", settings.PortPath.c_str(),
            settings.HexPath.c_str());
    } else {
        settings.PortPath = ports.front();
    }

    CConsoleStreams streams(stdout, stderr);
    CProgressBar bar(stderr, !options.Json && CProgressBar::StandardErrorIsTerminal());
    std::unique_ptr<CRunReporter> reporter;
    if (options.Json) {
        reporter = std::make_unique<CJsonReporter>(
            streams, settings.PortLabel.empty() ? settings.PortPath : settings.PortLabel);
    } else {
        reporter = std::make_unique<CTextReporter>(streams, "", &bar);
    }
    int code = kExitSuccess;
    {
        // Ends before the device and the trace: its engine stops and closes the port first.
        CFlashSession session(settings, *reporter);
        code = session.Run();
    }
    // The trace is diagnostic: a trace that could not be written is said once, and the update's
    // own result stands.
    if (options.TracePath && !trace.Finish(reason)) {
        PrintError("trace file " + *options.TracePath + ": " + reason);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    CFlashOptions options;
    if (const std::optional<int> code = ParseFlashOptions(argc, argv, options)) {
        return *code;
    }
    if (options.Mode == EFlashMode::ListPorts) {
        return ListPorts();
    }
    if (options.Mode == EFlashMode::Doctor) {
        return Doctor(options);
    }
    if (options.Mode == EFlashMode::SetLatency) {
        return SetLatency(options);
    }
    return Flash(options);
}
