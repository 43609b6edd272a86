#include "cli/station_run.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "ports/port_watch.h"
#include "runner/exit_codes.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// How long a turn of the station's loop waits at most: signals and ended units are looked at
// this often.
constexpr std::chrono::milliseconds kTurn{100};
// Blocks from this size up are mapped on their own and given back when freed.
constexpr int kLargeBlockBytes = 256 * 1024;
// A port that has appeared but cannot be opened yet is looked at again this soon.
constexpr std::chrono::milliseconds kReadyRecheck{20};

// What tells one appearance of a port from another: a port that went away may come back, its
// name between two looks, and is then a new unit.
std::string Appearance(const CChosenPort& chosen) {
    const CPortInfo& port = chosen.Port;
    return port.Device + "\n" + port.Path + "\n" + port.Stamp.Entry + "\n" + port.Stamp.Device;
}

// A name that leads to something other than a device (a regular file, a folder): no port, now
// or later. Windows' port names are no files.
bool IsNoPort(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_character_file(status);
#endif
}

bool IsDanglingLink(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)) &&
           !std::filesystem::exists(path, error);
#endif
}

}  // namespace

CStation::CStation(CStationSettings settings, CConsoleStreams& streams, CRunOutput& output)
    : Settings(std::move(settings)),
      Streams(streams),
      Output(output),
      Ports(Settings.Ports != nullptr ? *Settings.Ports : SystemPorts()),
      Scanner(Settings.Selectors, Ports) {
#ifdef __GLIBC__
    // A station runs for hours, each unit with its own 5 MiB flash image. After the first such
    // block is freed, glibc would raise its mmap threshold and serve the next ones from the
    // threads' heaps, which keep what they grew to: a fixed threshold gives every unit's image
    // back to the system when the unit ends.
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}

CStation::~CStation() = default;

CStationSummary CStation::GetSummary() const {
    std::lock_guard<std::mutex> guard(RecordLock);
    return Summary;
}

std::vector<CUnitRecord> CStation::GetRecords() const {
    std::lock_guard<std::mutex> guard(RecordLock);
    return Records;
}

int CStation::Run() {
    const auto start = std::chrono::steady_clock::now();
    Output.Begin();
    if (Settings.Fixed) {
        RunFixed();
    } else {
        Watch();
    }
    std::vector<CUnitRecord> byStart;
    CStationSummary summary;
    {
        std::lock_guard<std::mutex> guard(RecordLock);
        Summary.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        byStart = ByStart;
        summary = Summary;
    }
    return Output.End(byStart, summary);
}

void CStation::RunFixed() {
    for (const CFixedUnit& unit : *Settings.Fixed) {
        if (unit.NotFound.empty()) {
            StartUnit(unit.Port, unit.Label, unit.Trace);
        } else {
            EndNotFound(unit);
        }
    }
    while (Pool.Count() > 0) {
        Pool.WaitForEnd(kTurn);
        ReapEnded();
    }
}

void CStation::StartUnit(const CChosenPort& port, const std::string& label, CTraceFile* trace) {
    const std::string name = label.empty() ? port.Port.Path : label;
    std::size_t index = 0;
    {
        std::lock_guard<std::mutex> guard(RecordLock);
        index = ByStart.size();
        ByStart.emplace_back();
    }
    Started.fetch_add(1);
    RunningUnits.fetch_add(1);
    // The stamps' values are taken here, one unit after the other, so that they follow the
    // order in which the units start.
    std::optional<CStampTake> stamps;
    if (!Settings.Job.Stamps.empty()) {
        stamps = TakeStampValues(Settings.Job.Stamps, Settings.Job.StampStatePath,
                                 {name, port.Port.SerialNumber, static_cast<int>(index) + 1});
        if (!stamps->Complete() && !Settings.Fixed) {
            StampsUnavailable = true;
            Streams.WriteErr("varnel-flash: " + name + ": stamp unavailable: " + stamps->Failure +
                             "; no further unit is started");
        }
    }
    std::string reason;
    const bool started = Pool.Start(
        port.Port.Device,
        [this, port, name, trace, index, stamps] { RunUnitHere(port, name, trace, index, stamps); },
        reason);
    if (!started) {
        CUnitRecord record;
        record.Stamps = stamps ? stamps->Given : std::vector<CGivenStamp>();
        record.Port = name;
        record.UsbSerial = port.Port.SerialNumber;
        record.Selector = port.Selector.Text;
        record.HexFile = Settings.Job.ShownHexPath();
        record.ExitCode = kExitDeviceFailed;
        record.Error = "cannot start its thread: " + reason;
        record.Ended = std::chrono::system_clock::now();
        Streams.WriteErr("varnel-flash: " + name + ": " + record.Error);
        TellUnitEnd(index, record);
        RunningUnits.fetch_sub(1);
    }
}

void CStation::EndNotFound(const CFixedUnit& unit) {
    std::size_t index = 0;
    {
        std::lock_guard<std::mutex> guard(RecordLock);
        index = ByStart.size();
        ByStart.emplace_back();
    }
    Started.fetch_add(1);
    CUnitRecord record;
    record.Port = unit.Label.empty() ? unit.Port.Port.Path : unit.Label;
    record.Selector = unit.Port.Selector.Text;
    record.HexFile = Settings.Job.ShownHexPath();
    record.ExitCode = kExitPortFailed;
    record.Outcome.State = EUpdateState::Failed;
    record.Outcome.Failure = EUpdateFailure::PortNotOpened;
    record.Error = unit.NotFound;
    record.Ended = std::chrono::system_clock::now();
    {
        const std::unique_ptr<CRunReporter> reporter = Output.MakeReporter(index, record.Port);
        reporter->Error(record.Error);
        reporter->Finished(record);
    }
    TellUnitEnd(index, record);
}

void CStation::RunUnitHere(const CChosenPort& port, const std::string& label, CTraceFile* trace,
                           std::size_t index, const std::optional<CStampTake>& stamps) {
    CTraceFile unitTrace;
    if (Settings.TraceFolder) {
        const std::string& serial = port.Port.SerialNumber;
        const std::string path = UnitTracePath(
            *Settings.TraceFolder,
            !serial.empty() ? serial : std::filesystem::path(port.Port.Path).filename().string(),
            std::chrono::system_clock::now());
        std::string reason;
        if (unitTrace.Open(path, port.Port.Path, reason)) {
            trace = &unitTrace;
        } else {
            Streams.WriteErr("varnel-flash: " + label + ": trace file " + path + ": " + reason);
        }
    }
    CUnitSettings unit;
    unit.Ports = &Ports;
    unit.EndsWhenPortGone = !Settings.Fixed.has_value();
    unit.Trace = trace;
    unit.Stop = Settings.Fixed ? Settings.Signals : &UnitStop;
    unit.Label = label;
    unit.UnitNumber = static_cast<int>(index) + 1;
    unit.Stamps = stamps;
    CUnitRecord record;
    {
        // The unit (its engine and worker) ends before its reporter.
        const std::unique_ptr<CRunReporter> reporter = Output.MakeReporter(index, label);
        record = RunUnit(Settings.Job, port, *reporter, unit);
    }
    TellUnitEnd(index, record);
}

void CStation::TellUnitEnd(std::size_t index, const CUnitRecord& record) {
    std::string reportError;
    if (Settings.Report != nullptr && !Settings.Report->Append(record, reportError)) {
        Streams.WriteErr("varnel-flash: report " + Settings.Report->GetPath() + ": " + reportError +
                         " (the line of " + record.Port + " is lost)");
    }
    Output.UnitEnded(index, record);
    std::lock_guard<std::mutex> guard(RecordLock);
    Records.push_back(record);
    ByStart[index] = record;
    Summary.Count(record);
}

bool CStation::ReapEnded() {
    const std::size_t before = Pool.Count();
    const bool any = Pool.ReapEnded();
    RunningUnits.fetch_sub(static_cast<int>(before - Pool.Count()));
    return any;
}

void CStation::Scan(std::vector<CHandledDevice>& handled, bool& waitingForReady) {
    waitingForReady = false;
    const std::vector<CChosenPort> present = Scanner.ScanPresentNames();
    auto isPresent = [&](const std::string& appearance) {
        return std::any_of(present.begin(), present.end(),
                           [&](const CChosenPort& port) { return Appearance(port) == appearance; });
    };
    // A name stays while it is there as it was seen. A link an unplugged unit leaves behind stays
    // too until the system removes it: the kernel may give its device's number to another device
    // meanwhile, which is no unit plugged here. A device stays handled while any of its names
    // does.
    for (CHandledDevice& device : handled) {
        for (auto it = device.Names.begin(); it != device.Names.end();) {
            const bool still = isPresent(it->first) || Ports.IsLeftBehind(it->second.Port);
            it = still ? std::next(it) : device.Names.erase(it);
        }
    }
    handled.erase(std::remove_if(handled.begin(), handled.end(),
                                 [](const CHandledDevice& device) { return device.Names.empty(); }),
                  handled.end());
    TellSkippedNames(handled);
    for (const CChosenPort& port : present) {
        if (StampsUnavailable) {
            break;
        }
        if (IsNoPort(port.Port.Path)) {
            continue;  // said once by TellSkippedNames; never ready, so not waited for
        }
        const std::string appearance = Appearance(port);
        auto known = std::find_if(handled.begin(), handled.end(), [&](const CHandledDevice& d) {
            return d.Names.count(appearance) != 0 ||
                   (d.Device == port.Port.Device && d.Node == port.Port.Stamp.Device);
        });
        if (known != handled.end()) {
            known->Names.emplace(appearance, port);  // another name of a handled device
            continue;
        }
        // Plugged again while its last run still ends: started once that run has ended.
        if (Pool.IsRunning(port.Port.Device)) {
            continue;
        }
        if (!Ports.IsReady(port.Port.Path)) {
            waitingForReady = true;
            continue;
        }
        handled.push_back({port.Port.Device, port.Port.Stamp.Device, {{appearance, port}}});
        StartUnit(port, port.Port.Path, nullptr);
    }
}

void CStation::TellSkippedNames(const std::vector<CHandledDevice>& handled) {
    std::set<std::string> matched;
    for (const CPortSelector& selector : Settings.Selectors) {
        if (selector.Kind != EPortSelectorKind::Glob) {
            continue;
        }
        for (const std::string& name : Ports.MatchGlob(selector.Pattern)) {
            matched.insert(name);
            if (SkippedSaid.count(name) != 0) {
                continue;
            }
            // The link an unplugged unit leaves behind dangles as expected until it goes.
            const bool ofAUnit =
                std::any_of(handled.begin(), handled.end(), [&](const CHandledDevice& device) {
                    return std::any_of(
                        device.Names.begin(), device.Names.end(),
                        [&](const auto& entry) { return entry.second.Port.Path == name; });
                });
            std::string why;
            if (IsDanglingLink(name) && !ofAUnit) {
                why = "a link that leads nowhere";
            } else if (IsNoPort(name)) {
                why = "not a serial port";
            }
            if (!why.empty()) {
                SkippedSaid.insert(name);
                Streams.WriteErr("varnel-flash: " + name + ": skipped: " + why);
            }
        }
    }
    // A name gone and made again is said again.
    for (auto it = SkippedSaid.begin(); it != SkippedSaid.end();) {
        it = matched.count(*it) != 0 ? std::next(it) : SkippedSaid.erase(it);
    }
}

void CStation::TellHeldFilesChanged() {
    if (Settings.HeldFiles == nullptr) {
        return;
    }
    for (const std::string& change : Settings.HeldFiles->TakeChanges()) {
        Streams.WriteErr("varnel-flash: " + change);
    }
}

void CStation::Watch() {
    if (Settings.TraceFolder) {
        std::error_code error;
        std::filesystem::create_directories(*Settings.TraceFolder, error);
    }
    CPortWatch watch;
    watch.WatchFolders(Scanner.Folders());
    std::vector<CHandledDevice> handled;
    bool rescan = true;
    bool waitingForReady = false;
    bool draining = false;
    auto lastScan = std::chrono::steady_clock::now();
    for (;;) {
        const int signals = Settings.Signals != nullptr ? Settings.Signals->Count() : 0;
        if (signals >= 2 && UnitStop.Signal() == 0) {
            UnitStop.Request(Settings.Signals->Signal());
            std::lock_guard<std::mutex> guard(RecordLock);
            Summary.StopSignal = Settings.Signals->Signal();
        }
        if ((signals >= 1 || StampsUnavailable) && !draining) {
            draining = true;
            if (Pool.Count() > 0 && signals >= 1) {
                Streams.WriteErr("varnel-flash: " + SignalName(Settings.Signals->Signal()) +
                                 ": no new units; waiting for the " + std::to_string(Pool.Count()) +
                                 " running to finish (again: interrupt them)");
            }
        }
        rescan = ReapEnded() || rescan;
        if (draining) {
            if (Pool.Count() == 0) {
                break;
            }
        } else if (rescan || waitingForReady ||
                   std::chrono::steady_clock::now() - lastScan >= Settings.Rescan) {
            Scan(handled, waitingForReady);
            lastScan = std::chrono::steady_clock::now();
            TellHeldFilesChanged();
            watch.WatchFolders(Scanner.Folders());
        }
        rescan = watch.WaitForChange(waitingForReady ? kReadyRecheck : kTurn);
    }
}
