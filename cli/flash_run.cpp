#include "cli/flash_run.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "bundle/bundle.h"
#include "cli/early_end.h"
#include "cli/held_files.h"
#include "cli/input_files.h"
#include "cli/interruption.h"
#include "cli/json_line.h"
#include "cli/port_resolution.h"
#include "cli/progress_bar.h"
#include "cli/run_output.h"
#include "cli/simulated_device.h"
#include "cli/station_run.h"
#include "cli/unit_report.h"
#include "runner/exit_codes.h"
#include "runner/flash_session.h"
#include "runner/stamp_values.h"
#include "runner/trace_output.h"

namespace {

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
    if (const std::string refusal = CheckStampJob(options.Stamps, options.StampStatePath);
        !refusal.empty()) {
        return EndBeforeStart(streams, options.Json, kExitUsage, refusal);
    }
    return std::nullopt;
}

// A run of a fixed list of ports: each one's trace file opened first (a trace that cannot be made
// ends the run before any port is used), then every unit at once.
class CFixedRun {
  public:
    CFixedRun(const CFlashOptions& options, const CFlashContext& context, CUnitReport* report)
        : Options(options), Context(context), Report(report) {}

    // Adds a port; label: its name in every line ("" : its path).
    void Add(const CChosenPort& port, const std::string& label = {}) {
        Units.push_back({port, label, nullptr, {}});
    }
    // Adds a --port that never came: its unit fails at once.
    void AddNotFound(const CMissingPort& port) {
        CFixedUnit unit{NamedPort(port.Selector), port.Selector, nullptr, port.Reason};
        Units.push_back(unit);
    }
    std::optional<int> OpenTraces();
    // The trace file of the port added index-th; none without --trace.
    CTraceFile* TraceOf(std::size_t index) const { return Units[index].Trace; }
    int Run(const CUnitJob& job);

  private:
    std::string LabelOf(const CFixedUnit& unit) const {
        return unit.Label.empty() ? unit.Port.Port.Path : unit.Label;
    }

    const CFlashOptions& Options;
    const CFlashContext& Context;
    CUnitReport* Report;
    std::vector<CFixedUnit> Units;
    std::vector<std::unique_ptr<CTraceFile>> Traces;
};

std::optional<int> CFixedRun::OpenTraces() {
    if (!Options.TracePath) {
        return std::nullopt;
    }
    std::vector<std::string> labels;
    for (const CFixedUnit& unit : Units) {
        labels.push_back(LabelOf(unit));
    }
    std::string reason;
    const std::optional<std::vector<std::string>> files =
        TraceFilePaths(*Options.TracePath, labels, reason);
    if (!files) {
        return EndBeforeStart(Context.Streams, Options.Json, kExitUsage,
                              "trace folder " + *Options.TracePath + ": " + reason);
    }
    for (std::size_t i = 0; i < Units.size(); ++i) {
        if (!Units[i].NotFound.empty()) {
            continue;  // never opened: nothing to trace
        }
        Traces.push_back(std::make_unique<CTraceFile>());
        if (!Traces.back()->Open((*files)[i], labels[i], reason)) {
            return EndBeforeStart(Context.Streams, Options.Json, kExitUsage,
                                  "trace file " + (*files)[i] + ": " + reason);
        }
        Units[i].Trace = Traces.back().get();
    }
    return std::nullopt;
}

int CFixedRun::Run(const CUnitJob& job) {
    std::vector<std::string> labels;
    for (const CFixedUnit& unit : Units) {
        labels.push_back(LabelOf(unit));
    }
    std::unique_ptr<CRunOutput> output;
    if (Units.size() == 1) {
        output = std::make_unique<COnePortOutput>(Context.Streams, Options.Json);
    } else {
        output = std::make_unique<CPortsOutput>(Context.Streams, Options.Json, labels,
                                                CProgressBar::StandardErrorIsTerminal());
    }
    CStationSettings settings;
    settings.Job = job;
    settings.Fixed = Units;
    settings.Ports = &Context.Ports;
    settings.Report = Report;
    settings.Signals = &Context.Stop;
    CStation run(settings, Context.Streams, *output);
    return run.Run();
}

int RunPorts(const CFlashOptions& options, const CFlashContext& context, CUnitReport* report) {
    int code = kExitSuccess;
    std::vector<CMissingPort> missing;
    const std::optional<std::vector<CChosenPort>> ports =
        ResolvePorts(options, context.Ports, context.Streams, context.Stop, code, &missing);
    if (!ports) {
        return code;
    }
    if (const std::optional<int> refused = CheckInputFiles(options, context.Streams)) {
        return *refused;
    }
    CFixedRun run(options, context, report);
    for (const CChosenPort& port : *ports) {
        run.Add(port);
    }
    for (const CMissingPort& port : missing) {
        run.AddNotFound(port);
    }
    if (const std::optional<int> refused = run.OpenTraces()) {
        return *refused;
    }
    return run.Run(JobOf(options));
}

// --simulate: the device simulator on a pseudo-terminal in this process, flashed as one port
// named "simulated" (with the sample firmware when no --hex is given).
int RunSimulated(const CFlashOptions& options, const CFlashContext& context, CUnitReport* report) {
    CConsoleStreams& streams = context.Streams;
    if (const std::optional<int> refused = CheckInputFiles(options, streams)) {
        return *refused;
    }
    if (const std::string missing = CSimulatedDevice::Unavailable(); !missing.empty()) {
        return EndBeforeStart(streams, options.Json, kExitUsage, missing);
    }
    CUnitJob job = JobOf(options);
    CSimulatedDevice device;
    std::string reason;
    if (!options.HexPath) {
        if (!device.WriteSampleFirmware(reason)) {
            return EndBeforeStart(streams, options.Json, kExitUsage, "sample firmware: " + reason);
        }
        job.HexPath = device.SampleFirmwarePath();
    }
    CSimulatedDeviceSettings deviceSettings;
    deviceSettings.LineBaud = options.BaudRate;
    deviceSettings.AlgoPath = options.AlgoPath;
    deviceSettings.DataPath = options.DataPath;
    if (!device.Start(deviceSettings, reason)) {
        return EndBeforeStart(streams, options.Json, kExitPortFailed,
                              "simulated device: " + reason);
    }
    CFixedRun run(options, context, report);
    const std::string label = "simulated";
    run.Add(NamedPort(device.PortPath()), label);
    if (const std::optional<int> refused = run.OpenTraces()) {
        return *refused;
    }
    if (CTraceFile* trace = run.TraceOf(0)) {
        CThreadTraceScope scope(trace->GetSink());
        Log("[varnel-flash] simulated device on %s, firmware %s\n", device.PortPath().c_str(),
            job.HexPath.c_str());
    }
    return run.Run(job);
}

// --watch: the station, until Ctrl-C or SIGTERM.
int RunStation(const CFlashOptions& options, const CFlashContext& context, CUnitReport* report) {
    CConsoleStreams& streams = context.Streams;
    if (const std::optional<int> refused = CheckInputFiles(options, streams)) {
        return *refused;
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
    // The files are read once, now, and every unit gets what was read; one that a unit would
    // refuse ends the session before it begins, as it ends a run of one port.
    CHeldFiles held;
    std::string reason;
    if (!held.Hold(JobOf(options), reason)) {
        return EndBeforeStart(streams, options.Json, kExitUsage, reason);
    }
    if (const std::string refused = RefusedJobFiles(held.Job()); !refused.empty()) {
        return EndBeforeStart(streams, options.Json, kExitUsage, refused);
    }
    std::string watched;
    for (const CPortSelector& selector : options.Selectors) {
        watched += (watched.empty() ? "" : ", ") + selector.Text;
    }
    CStationOutput output(streams, options.Json, watched);
    CStationSettings settings;
    settings.Job = held.Job();
    settings.HeldFiles = &held;
    settings.Selectors = options.Selectors;
    settings.Ports = &context.Ports;
    settings.TraceFolder = options.TracePath;
    settings.Report = report;
    settings.Signals = &context.Stop;
    CStation station(settings, streams, output);
    return station.Run();
}

// "key 1a2b3c4d5e6f7a8b (release key)"; "" for an unsigned bundle.
std::string SignerText(const CBundle& bundle) {
    if (!bundle.GetSigner()) {
        return {};
    }
    const CBundleSigner& signer = *bundle.GetSigner();
    return "key " + signer.KeyId + (signer.Comment.empty() ? "" : " (" + signer.Comment + ")");
}

CJobBundle JobBundleOf(const CBundle& bundle) {
    const CBundleManifest& manifest = bundle.GetManifest();
    CJobBundle job;
    job.Path = bundle.GetPath();
    job.Product = manifest.Product;
    job.Version = manifest.Version;
    job.Signer = SignerText(bundle);
    job.Trusted = bundle.GetSigner() && bundle.GetSigner()->Trusted;
    if (manifest.BootloaderMin) {
        job.BootloaderMin =
            CBootloaderMinimum{static_cast<std::uint8_t>(manifest.BootloaderMin->Major),
                               static_cast<std::uint8_t>(manifest.BootloaderMin->Minor)};
    }
    return job;
}

// What the run flashes, said once before any port is used: "Bundle fw.varnel: MAVO X200 2.4.1,
// signed by key 1a2b3c4d5e6f7a8b (release key), trusted".
void TellBundle(const CJobBundle& bundle, bool json, CConsoleStreams& streams) {
    if (json) {
        CJsonLine line("bundle");
        line.AddString("bundle", bundle.Path)
            .AddString("product", bundle.Product)
            .AddString("version", bundle.Version)
            .AddBool("signed", !bundle.Signer.empty())
            .AddString("signer", bundle.Signer)
            .AddBool("trusted", bundle.Trusted);
        if (bundle.BootloaderMin) {
            line.AddString("bootloader_min", std::to_string(bundle.BootloaderMin->Major) + "." +
                                                 std::to_string(bundle.BootloaderMin->Minor));
        }
        streams.WriteOut(line.Text());
        return;
    }
    const std::string release =
        (bundle.Product.empty() ? "" : bundle.Product + " ") + "version " + bundle.Version;
    const std::string signature =
        bundle.Signer.empty() ? "unsigned"
                              : "signed by " + bundle.Signer +
                                    (bundle.Trusted ? ", a trusted key" : ", not a trusted key");
    streams.WriteOut("Bundle " + bundle.Path + ": " + release + ", " + signature);
}

// --bundle: opened and checked whole, once for the run, before any port is used; its members are
// the run's files for as long as bundle lives. The exit code to end with when it is refused.
std::optional<int> OpenRunBundle(const CFlashOptions& options, CConsoleStreams& streams,
                                 std::optional<CBundle>& bundle, CFlashOptions& withFiles) {
    CBundleTrust trust;
    trust.KeyFiles = options.TrustKeys;
    CBundleOpening opening = OpenBundle(*options.BundlePath, trust);
    if (!opening.IsOpen()) {
        return EndBeforeStart(streams, options.Json, kExitUsage,
                              "bundle " + *options.BundlePath + " refused (" +
                                  BundleFaultName(opening.Fault) + "): " + opening.Reason);
    }
    bundle = std::move(opening.Bundle);
    withFiles.HexPath = bundle->GetHexPath();
    withFiles.AlgoPath = bundle->GetAlgoPath();
    withFiles.DataPath = bundle->GetDataPath();
    withFiles.BundleOpened = JobBundleOf(*bundle);
    TellBundle(*withFiles.BundleOpened, options.Json, streams);
    return std::nullopt;
}

}  // namespace

CUnitJob JobOf(const CFlashOptions& options) {
    CUnitJob job;
    job.HexPath = options.HexPath.value_or(std::string());
    job.AlgoPath = options.AlgoPath;
    job.DataPath = options.DataPath;
    job.BaudIndex = options.BaudIndex;
    job.Check = options.Check;
    job.FpgaTimeout = options.FpgaTimeout;
    job.Bundle = options.BundleOpened;
    job.Stamps = options.Stamps;
    job.StampStatePath = options.StampStatePath;
    job.PackRecords = options.PackRecords;
    return job;
}

int RunFlash(const CFlashOptions& given, const CFlashContext& context) {
    CFlashOptions options = given;
    std::optional<CBundle> bundle;  // its files are the run's until every unit has ended
    if (given.BundlePath) {
        if (const std::optional<int> refused =
                OpenRunBundle(given, context.Streams, bundle, options)) {
            return *refused;
        }
    }
    std::unique_ptr<CUnitReport> report;
    if (options.ReportPath) {
        report = std::make_unique<CUnitReport>();
        std::string reason;
        if (!report->Open(*options.ReportPath, reason)) {
            return EndBeforeStart(context.Streams, options.Json, kExitUsage,
                                  "report " + *options.ReportPath + ": " + reason);
        }
    }
    if (options.Mode == EFlashMode::Simulate) {
        return RunSimulated(options, context, report.get());
    }
    if (options.Watch) {
        return RunStation(options, context, report.get());
    }
    return RunPorts(options, context, report.get());
}

int FlashCommand(const CFlashOptions& options) {
    // From here on Ctrl-C and SIGTERM end the run with its record instead of killing it (a
    // station counts them: the second cuts the units still running).
    CInterruptHandlers interrupts(options.Watch ? ERepeatedSignal::IsCounted
                                                : ERepeatedSignal::EndsProgram);
    CTraceOutput processTrace;  // only the units' own threads write a trace
    CConsoleStreams streams(stdout, stderr);
    return RunFlash(options, {SystemPorts(), streams, CInterruptHandlers::Request()});
}
