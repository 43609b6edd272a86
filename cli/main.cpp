// varnel-flash: the firmware update from the command line. It drives the same workflow as the
// dialog ("Load MCU File", "Load FPGA files", "Update") and prints the dialog's sentences, one per
// line, on standard output (or JSON events with --json). See cli/flash_options.h for the command
// line and cli/exit_codes.h for how it ends.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "cli/console_streams.h"
#include "cli/doctor_report.h"
#include "cli/early_end.h"
#include "cli/exit_codes.h"
#include "cli/flash_options.h"
#include "cli/flash_session.h"
#include "cli/input_files.h"
#include "cli/interruption.h"
#include "cli/json_reporter.h"
#include "cli/multi_port_run.h"
#include "cli/port_listing.h"
#include "cli/port_scan.h"
#include "cli/port_wait.h"
#include "cli/progress_bar.h"
#include "cli/simulated_device.h"
#include "cli/station_run.h"
#include "cli/text_reporter.h"
#include "cli/trace_output.h"
#include "cli/unit_report.h"
#include "serial/host_check.h"
#include "serial/port_presence.h"
#include "serial/port_table.h"
#include "serial/serial_link.h"
#ifdef _WIN32
#include "cli/windows_port_listing.h"
#include "serial/windows_ports.h"
#endif

namespace {

// Every serial port of this machine that --list-ports finds, but the system's console.
std::vector<std::string> PresentPorts() {
#ifdef _WIN32
    std::vector<std::string> names;
    for (const CPresentPort& port : ListPresentComPorts()) {
        names.push_back(port.Name);
    }
    return names;
#else
    return PortsForAll();
#endif
}

// Where --port looks for ports: this machine's, "all" as --list-ports finds them.
CPortEnvironment MachinePorts() {
    CPortEnvironment environment;
    environment.AllPorts = PresentPorts;
    return environment;
}

std::string JoinTexts(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        joined += (joined.empty() ? "" : ", ") + text;
    }
    return joined;
}

// The ports of the run: the paths as given, and what "all", the globs and the identities match
// now (or, with --wait, once each matches a port). Nothing (with the exit code in code) when they
// cannot be used.
std::optional<std::vector<CMatchedPort>> ResolvePorts(const CFlashOptions& options,
                                                      CConsoleStreams& streams, int& code) {
    const std::vector<std::string>& given = options.PortPaths;
    const bool all = std::find(given.begin(), given.end(), CFlashOptions::kAllPorts) != given.end();
    if (all && given.size() > 1) {
        code =
            EndBeforeStart(streams, options.Json, kExitUsage, "--port all takes no other --port");
        return std::nullopt;
    }
    // The same port named twice is a mistake in the command; a glob or an identity that matches
    // a port named too is not.
    std::vector<std::string> paths;
    std::vector<std::string> identities;
    for (const CPortSelector& selector : options.Selectors) {
        if (selector.Kind != EPortSelectorKind::Path) {
            continue;
        }
        paths.push_back(selector.Text);
        identities.push_back(DeviceKey(selector.Text));
        for (std::size_t j = 0; j + 1 < paths.size(); ++j) {
            if (identities[j] != identities.back()) {
                continue;
            }
            std::string text = "port " + paths.back() + " given twice";
            if (paths[j] != paths.back()) {
                text += " (also as " + paths[j] + ")";
            }
            code = EndBeforeStart(streams, options.Json, kExitUsage, text);
            return std::nullopt;
        }
    }

    const CPortScanner scanner(options.Selectors, MachinePorts());
    std::vector<std::string> unmatched;
    std::vector<CMatchedPort> ports = scanner.Scan(&unmatched);
    if (options.Wait) {
        std::vector<std::string> missing;
        scanner.ScanPresent(&missing);
        if (!missing.empty()) {
            const double seconds = static_cast<double>(options.Wait->count()) / 1000.0;
            char limit[32];
            std::snprintf(limit, sizeof limit, "%g s", seconds);
            if (options.Json) {
                streams.WriteOut(CJsonLine("waiting")
                                     .AddString("ports", JoinTexts(missing))
                                     .AddFixed("seconds", seconds, 3)
                                     .Text());
            } else {
                streams.WriteErr("varnel-flash: waiting up to " + std::string(limit) +
                                 " for a port matching " + JoinTexts(missing));
            }
            const std::optional<std::vector<CMatchedPort>> found =
                WaitForMatchingPorts(scanner, *options.Wait, &CInterruptHandlers::Request());
            if (const int signal = CInterruptHandlers::Request().Signal(); signal != 0) {
                code = EndBeforeStart(
                    streams, options.Json, ExitCodeOfSignal(signal),
                    "interrupted by " + SignalName(signal) + " while waiting for ports");
                return std::nullopt;
            }
            if (!found) {
                std::vector<std::string> still;
                scanner.ScanPresent(&still);
                code = EndBeforeStart(streams, options.Json, kExitPortFailed,
                                      "no port matching " +
                                          JoinTexts(still.empty() ? missing : still) +
                                          " could be opened within " + limit);
                return std::nullopt;
            }
        }
        unmatched.clear();
        ports = scanner.ScanPresent(&unmatched);
    }
    if (ports.empty() && all) {
        std::string text = "no serial ports found";
#ifndef _WIN32
        if (!DiscoverSerialPorts().empty()) {
            text +=
                " but the system console, which --port all leaves out (name it with "
                "--port to use it)";
        }
#endif
        code = EndBeforeStart(streams, options.Json, kExitPortFailed, text);
        return std::nullopt;
    }
    // A glob or an identity that matches nothing now (a port named as it stands is opened and
    // tells its own failure).
    unmatched.erase(std::remove(unmatched.begin(), unmatched.end(), CFlashOptions::kAllPorts),
                    unmatched.end());
    if (!unmatched.empty()) {
        code = EndBeforeStart(
            streams, options.Json, kExitPortFailed,
            "no port matches " + JoinTexts(unmatched) + " (--wait SECONDS waits for one)");
        return std::nullopt;
    }
    return ports;
}

int ListPorts() {
#ifdef _WIN32
    // The ports Windows has, by their COM names: --port takes them as they stand.
    const std::string present = FormatPresentPorts(ListPresentComPorts(), ReadFtdiLatencyTimer);
#else
    const std::string present =
        FormatPortTable(DiscoveredPortTable(), ReadUsbPortDetails, IsActiveConsole, FindStableName);
#endif
    if (present.empty()) {
        std::fputs("varnel-flash: no serial ports found\n", stderr);
    }
    std::fputs(present.c_str(), stdout);
    return kExitSuccess;
}

// --doctor: what stands in the way on this machine, each finding with its fix.
int Doctor(const CFlashOptions& options) {
    const CHostReport report = CheckHost(options.PortPaths, "/", CurrentHostUser());
    std::fputs(FormatHostReport(report).c_str(), stdout);
    return DoctorExitCode(report);
}

void PrintError(const std::string& text) {
    std::fprintf(stderr, "varnel-flash: %s\n", text.c_str());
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

// Every given input file must be there, readable, not empty and not too large before anything
// is sent. The exit code to end with when one is not.
std::optional<int> CheckInputFiles(const CFlashOptions& options, CConsoleStreams& streams) {
    struct CNamedFile {
        const char* Role;
        const std::optional<std::string>& Path;
        std::uintmax_t Largest;
    };
    const CNamedFile files[] = {
        {"MCU file", options.HexPath, std::numeric_limits<std::uintmax_t>::max()},
        {"FPGA algo file", options.AlgoPath, kLargestFpgaFile},
        {"FPGA data file", options.DataPath, kLargestFpgaFile},
    };
    for (const CNamedFile& file : files) {
        if (!file.Path) {
            continue;
        }
        if (const std::optional<std::string> reason = CheckInputFile(*file.Path, file.Largest)) {
            return EndBeforeStart(streams, options.Json, kExitUsage,
                                  std::string(file.Role) + " " + *file.Path + ": " + *reason);
        }
    }
    return std::nullopt;
}

// The trace file of each port (named by names), or none without --trace. Nothing (with the exit
// code in code) when the trace folder cannot be made.
std::optional<std::vector<std::string>> PlanTraceFiles(const CFlashOptions& options,
                                                       const std::vector<std::string>& names,
                                                       CConsoleStreams& streams, int& code) {
    if (!options.TracePath) {
        return std::vector<std::string>();
    }
    std::string reason;
    std::optional<std::vector<std::string>> files =
        TraceFilePaths(*options.TracePath, names, reason);
    if (!files) {
        code = EndBeforeStart(streams, options.Json, kExitUsage,
                              "trace folder " + *options.TracePath + ": " + reason);
    }
    return files;
}

CFlashSessionSettings SessionSettings(const CFlashOptions& options) {
    CFlashSessionSettings settings;
    settings.BaudIndex = options.BaudIndex;
    settings.AlgoPath = options.AlgoPath;
    settings.DataPath = options.DataPath;
    settings.FpgaTimeout = options.FpgaTimeout;
    settings.Check = options.Check;
    settings.Stop = &CInterruptHandlers::Request();
    if (options.HexPath) {
        settings.HexPath = *options.HexPath;
    }
    return settings;
}

// The check right before a port chosen by its identity is opened: is it still that unit?
std::function<std::string()> IdentityCheckOf(const CMatchedPort& port) {
    if (!port.ByIdentity) {
        return nullptr;
    }
    return
        [port] { return IdentityChange(port.Path, port.Identity, ReadUsbPortDetails(port.Path)); };
}

int FlashSeveral(const CFlashOptions& options, const std::vector<CMatchedPort>& matched,
                 CConsoleStreams& streams, CUnitReport* report) {
    if (const std::optional<int> code = CheckInputFiles(options, streams)) {
        return *code;
    }
    std::vector<std::string> ports;
    for (const CMatchedPort& port : matched) {
        ports.push_back(port.Path);
    }
    int code = kExitSuccess;
    const std::optional<std::vector<std::string>> traces =
        PlanTraceFiles(options, ports, streams, code);
    if (!traces) {
        return code;
    }
    CMultiPortSettings settings;
    settings.Ports = ports;
    settings.Session = SessionSettings(options);
    settings.TraceFiles = *traces;
    settings.Json = options.Json;
    settings.ProgressBoard = CProgressBar::StandardErrorIsTerminal();
    settings.Report = report;
    for (const CMatchedPort& port : matched) {
        settings.CheckBeforeOpen.push_back(IdentityCheckOf(port));
        settings.UsbSerials.push_back(port.Identity.SerialNumber);
    }
    return RunPortsInParallel(settings, streams);
}

// Appends the run's line to the report, if there is one; a line that cannot be written is told.
void ReportUnit(CUnitReport* report, const CPortResult& result, const std::string& usbSerial,
                const std::string& hexFile, CConsoleStreams& streams) {
    if (report == nullptr) {
        return;
    }
    CUnitRecord record;
    record.Ended = std::chrono::system_clock::now();
    record.UsbSerial = usbSerial;
    record.HexFile = hexFile;
    record.Result = result;
    std::string reason;
    if (!report->Append(record, reason)) {
        streams.WriteErr("varnel-flash: report " + report->GetPath() + ": " + reason);
    }
}

// One port, or the simulated device when matched is null.
int FlashOne(const CFlashOptions& options, const CMatchedPort* matched, CConsoleStreams& streams,
             CUnitReport* report) {
    const std::string port = matched != nullptr ? matched->Path : std::string();
    CFlashSessionSettings settings = SessionSettings(options);
    settings.PortLabel = port.empty() ? "simulated" : "";
    const std::string name = port.empty() ? settings.PortLabel : port;

    int code = kExitSuccess;
    const std::optional<std::vector<std::string>> traces =
        PlanTraceFiles(options, {name}, streams, code);
    if (!traces) {
        return code;
    }
    CTraceFile trace;
    std::string reason;
    if (!traces->empty()) {
        if (!trace.Open(traces->front(), name, reason)) {
            return EndBeforeStart(streams, options.Json, kExitUsage,
                                  "trace file " + traces->front() + ": " + reason);
        }
        settings.Trace = &trace;
    }
    if (const std::optional<int> refused = CheckInputFiles(options, streams)) {
        return *refused;
    }

    CSimulatedDevice device;
    if (port.empty()) {
        if (!CSimulatedDevice::IsAvailable()) {
#ifdef _WIN32
            return EndBeforeStart(
                streams, options.Json, kExitUsage,
                "--simulate needs the device simulator, which plays the device on a POSIX "
                "pseudo-terminal: use the Linux build of varnel-flash for it (this Windows build "
                "flashes devices on COM ports)");
#else
            return EndBeforeStart(
                streams, options.Json, kExitUsage,
                "--simulate needs the device simulator, which this build does not include");
#endif
        }
        if (!options.HexPath) {
            if (!device.WriteSampleFirmware(reason)) {
                return EndBeforeStart(streams, options.Json, kExitUsage,
                                      "sample firmware: " + reason);
            }
            settings.HexPath = device.SampleFirmwarePath();
        }
        CSimulatedDeviceSettings deviceSettings;
        deviceSettings.LineBaud = options.BaudRate;
        deviceSettings.AlgoPath = options.AlgoPath;
        deviceSettings.DataPath = options.DataPath;
        if (!device.Start(deviceSettings, reason)) {
            return EndBeforeStart(streams, options.Json, kExitPortFailed,
                                  "simulated device: " + reason);
        }
        settings.PortPath = device.PortPath();
        CThreadTraceScope scope(trace.GetSink());
        Log("[varnel-flash] simulated device on %s, firmware %s\n", settings.PortPath.c_str(),
            settings.HexPath.c_str());
    } else {
        settings.PortPath = port;
        settings.CheckBeforeOpen = IdentityCheckOf(*matched);
    }

    CProgressBar bar(stderr, !options.Json && CProgressBar::StandardErrorIsTerminal());
    std::unique_ptr<CRunReporter> reporter;
    if (options.Json) {
        reporter = std::make_unique<CJsonReporter>(streams, name);
    } else {
        reporter = std::make_unique<CTextReporter>(streams, "", &bar);
    }
    // Ends before the device: its engine stops and closes the port first.
    CFlashSession session(settings, *reporter);
    const int result = session.Run();
    ReportUnit(report, session.GetResult(),
               matched != nullptr ? matched->Identity.SerialNumber : std::string(),
               settings.HexPath, streams);
    return result;
}

// --watch: the station, until Ctrl-C or SIGTERM.
int Watch(const CFlashOptions& options, CConsoleStreams& streams, CUnitReport* report) {
    if (const std::optional<int> code = CheckInputFiles(options, streams)) {
        return *code;
    }
    if (options.TracePath) {
        // A station's traces are one file per unit: the path is a folder, made if missing.
        std::error_code error;
        std::filesystem::create_directories(*options.TracePath, error);
        if (!std::filesystem::is_directory(*options.TracePath, error)) {
            return EndBeforeStart(streams, options.Json, kExitUsage,
                                  "trace folder " + *options.TracePath +
                                      ": not a folder (with --watch the traces are one file per "
                                      "unit in a folder)");
        }
    }
    CStationSettings settings;
    settings.Selectors = options.Selectors;
    settings.Environment = MachinePorts();
    settings.Session = SessionSettings(options);
    settings.Session.Stop = nullptr;  // the station's own, cut by the second signal
    settings.TraceFolder = options.TracePath;
    settings.Report = report;
    settings.Json = options.Json;
    settings.Signals = &CInterruptHandlers::Request();
    CStation station(settings, streams);
    return station.Run();
}

int Flash(const CFlashOptions& options) {
    // From here on Ctrl-C and SIGTERM end the run with its record instead of killing it (a
    // station counts them: the second cuts the units still running).
    CInterruptHandlers interrupts(options.Watch ? ERepeatedSignal::IsCounted
                                                : ERepeatedSignal::EndsProgram);
    CTraceOutput processTrace;  // only the sessions' own threads write a trace
    CConsoleStreams streams(stdout, stderr);
    std::unique_ptr<CUnitReport> report;
    if (options.ReportPath) {
        report = std::make_unique<CUnitReport>();
        std::string reason;
        if (!report->Open(*options.ReportPath, reason)) {
            return EndBeforeStart(streams, options.Json, kExitUsage,
                                  "report " + *options.ReportPath + ": " + reason);
        }
    }
    if (options.Mode == EFlashMode::Simulate) {
        return FlashOne(options, nullptr, streams, report.get());
    }
    if (options.Watch) {
        return Watch(options, streams, report.get());
    }
    int code = kExitSuccess;
    const std::optional<std::vector<CMatchedPort>> ports = ResolvePorts(options, streams, code);
    if (!ports) {
        return code;
    }
    if (ports->size() > 1) {
        return FlashSeveral(options, *ports, streams, report.get());
    }
    return FlashOne(options, &ports->front(), streams, report.get());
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
