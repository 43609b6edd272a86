#include "cli/station_run.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/file_names.h"
#include "base/log.h"
#include "cli/exit_codes.h"
#include "cli/json_line.h"
#include "cli/json_reporter.h"
#include "cli/multi_port_run.h"
#include "cli/text_reporter.h"
#include "cli/trace_output.h"
#include "serial/port_watch.h"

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

std::string Seconds(std::chrono::milliseconds elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(elapsed.count()) / 1000.0);
    return text;
}

bool WasInterrupted(const CPortResult& result) {
    return result.Outcome.Failure == EUpdateFailure::Interrupted;
}

}  // namespace

struct CStation::CUnit {
    CMatchedPort Port;
    std::thread Thread;
    std::atomic<bool> Ended{false};
};

int CStationSummary::ExitCode() const {
    return Failed == 0 && Interrupted == 0 ? kExitSuccess : kExitDeviceFailed;
}

std::string FormatUnitEnd(const CUnitRecord& record) {
    std::string line = record.Result.Port + "  ";
    if (!record.UsbSerial.empty()) {
        line += "serial " + record.UsbSerial + "  ";
    }
    line += WasInterrupted(record.Result) ? "interrupted" : DescribeResult(record.Result);
    return line + "  " + Seconds(record.Result.Elapsed);
}

std::string FormatStationSummary(const CStationSummary& summary) {
    return "Station: " + std::to_string(summary.Units()) + " unit" +
           (summary.Units() == 1 ? "" : "s") + ", " + std::to_string(summary.Succeeded) +
           " succeeded, " + std::to_string(summary.Failed) + " failed, " +
           std::to_string(summary.Interrupted) + " interrupted in " + Seconds(summary.Elapsed);
}

std::string UnitTraceName(const std::string& serialOrPort,
                          std::chrono::system_clock::time_point time) {
    std::string name = serialOrPort.empty() ? std::string("unit") : serialOrPort;
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) == 0 && c != '.' && c != '-' && c != '_') {
            c = '_';
        }
    }
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() %
        1000;
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03dZ", stamp, static_cast<int>(millis));
    return DeviceSafeFileName(name + "-" + text, "trace", ".log");
}

CStation::CStation(CStationSettings settings, CConsoleStreams& streams)
    : Settings(std::move(settings)),
      Streams(streams),
      Scanner(Settings.Selectors, Settings.Environment) {
#ifdef __GLIBC__
    // A station runs for hours, each unit with its own 5 MiB flash image. After the first such
    // block is freed, glibc would raise its mmap threshold and serve the next ones from the
    // threads' heaps, which keep what they grew to: a fixed threshold gives every unit's image
    // back to the system when the unit ends.
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}

CStation::~CStation() {
    for (const std::unique_ptr<CUnit>& unit : Units) {
        if (unit->Thread.joinable()) {
            unit->Thread.join();
        }
    }
}

CStationSummary CStation::GetSummary() const {
    std::lock_guard<std::mutex> guard(RecordLock);
    return Summary;
}

std::vector<CUnitRecord> CStation::GetRecords() const {
    std::lock_guard<std::mutex> guard(RecordLock);
    return Records;
}

std::string CStation::TracePathFor(const CMatchedPort& port) const {
    const std::string identity = !port.Identity.SerialNumber.empty()
                                     ? port.Identity.SerialNumber
                                     : std::filesystem::path(port.Path).filename().string();
    const std::filesystem::path first = std::filesystem::path(*Settings.TraceFolder) /
                                        UnitTraceName(identity, std::chrono::system_clock::now());
    // Two units of one name within a millisecond: the second gets a number.
    std::filesystem::path path = first;
    std::error_code error;
    for (int n = 2; std::filesystem::exists(path, error); ++n) {
        std::string name = first.stem().string();
        name += '-';
        name += std::to_string(n);
        name += ".log";
        path = first.parent_path() / name;
    }
    return path.string();
}

void CStation::StartUnit(const CMatchedPort& port) {
    auto unit = std::make_unique<CUnit>();
    unit->Port = port;
    CUnit& started = *unit;
    Units.push_back(std::move(unit));
    Started.fetch_add(1);
    RunningUnits.fetch_add(1);
    try {
        started.Thread = std::thread([this, &started] { RunUnit(started); });
    } catch (const std::system_error& e) {
        CUnitRecord record;
        record.Ended = std::chrono::system_clock::now();
        record.UsbSerial = port.Identity.SerialNumber;
        record.HexFile = Settings.Session.HexPath;
        record.Result.Port = port.Path;
        record.Result.ExitCode = kExitDeviceFailed;
        record.Result.Error = std::string("cannot start its thread: ") + e.what();
        Streams.WriteErr("varnel-flash: " + port.Path + ": " + record.Result.Error);
        TellUnitEnd(started, record);
        started.Ended = true;
    }
}

void CStation::RunUnit(CUnit& unit) {
    const CMatchedPort& port = unit.Port;
    // Without a trace file the unit's trace is dropped, as the process's is.
    CNullTraceSink dropped;
    CThreadTraceScope scope(&dropped);
    CTraceFile trace;
    CFlashSessionSettings session = Settings.Session;
    session.PortPath = port.Path;
    session.Stop = &UnitStop;
    if (Settings.TraceFolder) {
        std::string reason;
        const std::string path = TracePathFor(port);
        if (trace.Open(path, port.Path, reason)) {
            session.Trace = &trace;
        } else {
            Streams.WriteErr("varnel-flash: " + port.Path + ": trace file " + path + ": " + reason);
        }
    }
    if (port.ByIdentity) {
        session.CheckBeforeOpen = [this, &port] {
            return IdentityChange(port.Path, port.Identity, Scanner.ReadIdentity(port.Path));
        };
    }
    session.PortGone = [this, &port] { return !Scanner.IsPresent(port.Path); };

    std::unique_ptr<CRunReporter> reporter;
    if (Settings.Json) {
        reporter = std::make_unique<CJsonReporter>(Streams, port.Path);
    } else {
        reporter = std::make_unique<CTextReporter>(Streams, port.Path + ": ");
    }
    CUnitRecord record;
    {
        // The session (its engine and worker) ends before the reporter and the trace.
        CFlashSession flash(session, *reporter);
        flash.Run();
        record.Result = flash.GetResult();
    }
    record.Ended = std::chrono::system_clock::now();
    record.UsbSerial = port.Identity.SerialNumber;
    record.HexFile = Settings.Session.HexPath;
    TellUnitEnd(unit, record);
    unit.Ended = true;
}

void CStation::TellUnitEnd(const CUnit& unit, const CUnitRecord& record) {
    std::string reportError;
    if (Settings.Report != nullptr && !Settings.Report->Append(record, reportError)) {
        Streams.WriteErr("varnel-flash: report " + Settings.Report->GetPath() + ": " + reportError +
                         " (the line of " + record.Result.Port + " is lost)");
    }
    if (Settings.Json) {
        CJsonLine line("unit");
        line.AddString("port", record.Result.Port)
            .AddString("usb_serial", record.UsbSerial)
            .AddString("selector", unit.Port.Selector)
            .AddBool("ok", record.Result.Succeeded())
            .AddString("failure", record.Result.Succeeded() ? "" : FailureName(record.Result))
            .AddInt("exit_code", record.Result.ExitCode)
            .AddFixed("seconds", static_cast<double>(record.Result.Elapsed.count()) / 1000.0, 3)
            .AddInt("bytes", static_cast<std::int64_t>(record.Result.BytesWritten));
        if (record.Result.VerifiedCrc) {
            line.AddInt("hex_crc", *record.Result.VerifiedCrc);
        }
        Streams.WriteOut(line.Text());
    } else {
        Streams.WriteOut(FormatUnitEnd(record));
    }
    std::lock_guard<std::mutex> guard(RecordLock);
    Records.push_back(record);
    if (record.Result.Succeeded()) {
        ++Summary.Succeeded;
    } else if (WasInterrupted(record.Result)) {
        ++Summary.Interrupted;
    } else {
        ++Summary.Failed;
    }
}

bool CStation::ReapEnded() {
    bool any = false;
    for (auto it = Units.begin(); it != Units.end();) {
        if ((*it)->Ended.load()) {
            if ((*it)->Thread.joinable()) {
                (*it)->Thread.join();
            }
            it = Units.erase(it);
            RunningUnits.fetch_sub(1);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

void CStation::Scan(std::map<std::string, CMatchedPort>& handled, bool& waitingForReady) {
    waitingForReady = false;
    const std::vector<CMatchedPort> present = Scanner.ScanPresent();
    // A port that went away may come back: it is then a new unit. Its name may come back
    // between two looks: the stamps tell the new appearance from the old. A link an unplugged
    // unit leaves behind stays handled until the system removes it: the kernel may give its
    // device's number to another device meanwhile, which is no unit plugged here.
    auto appearance = [](const CMatchedPort& port) {
        return port.Key + "\n" + port.Path + "\n" + port.Stamp + "\n" + port.DeviceStamp;
    };
    for (auto it = handled.begin(); it != handled.end();) {
        const bool still =
            std::any_of(present.begin(), present.end(),
                        [&](const CMatchedPort& port) { return appearance(port) == it->first; }) ||
            Scanner.IsLeftBehind(it->second);
        it = still ? std::next(it) : handled.erase(it);
    }
    for (const CMatchedPort& port : present) {
        if (handled.count(appearance(port)) != 0) {
            continue;
        }
        // Plugged again while its last run still ends: started once that run has ended.
        const bool running = std::any_of(Units.begin(), Units.end(), [&](const auto& unit) {
            return unit->Port.Key == port.Key;
        });
        if (running) {
            continue;
        }
        if (!Scanner.IsReady(port.Path)) {
            waitingForReady = true;
            continue;
        }
        handled.emplace(appearance(port), port);
        StartUnit(port);
    }
}

int CStation::Run() {
    const auto start = std::chrono::steady_clock::now();
    if (Settings.TraceFolder) {
        std::error_code error;
        std::filesystem::create_directories(*Settings.TraceFolder, error);
    }
    std::string watched;
    for (const CPortSelector& selector : Settings.Selectors) {
        watched += (watched.empty() ? "" : ", ") + selector.Text;
    }
    if (Settings.Json) {
        Streams.WriteOut(CJsonLine("watching").AddString("ports", watched).Text());
    } else {
        Streams.WriteErr("varnel-flash: watching for units on " + watched +
                         " (Ctrl-C: no new units, the running ones finish)");
    }

    CPortWatch watch;
    watch.WatchFolders(Scanner.Folders());
    std::map<std::string, CMatchedPort> handled;  // by appearance
    bool rescan = true;
    bool waitingForReady = false;
    bool draining = false;
    auto lastScan = std::chrono::steady_clock::now();
    for (;;) {
        const int signals = Settings.Signals != nullptr ? Settings.Signals->Count() : 0;
        if (signals >= 2 && UnitStop.Signal() == 0) {
            UnitStop.Request(Settings.Signals->Signal());
        }
        if (signals >= 1 && !draining) {
            draining = true;
            if (!Units.empty()) {
                Streams.WriteErr("varnel-flash: " + SignalName(Settings.Signals->Signal()) +
                                 ": no new units; waiting for the " + std::to_string(Units.size()) +
                                 " running to finish (again: interrupt them)");
            }
        }
        rescan = ReapEnded() || rescan;
        if (draining) {
            if (Units.empty()) {
                break;
            }
        } else if (rescan || waitingForReady ||
                   std::chrono::steady_clock::now() - lastScan >= Settings.Rescan) {
            Scan(handled, waitingForReady);
            lastScan = std::chrono::steady_clock::now();
            watch.WatchFolders(Scanner.Folders());
        }
        rescan = watch.WaitForChange(waitingForReady ? kReadyRecheck : kTurn);
    }
    {
        std::lock_guard<std::mutex> guard(RecordLock);
        Summary.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }
    TellSummary();
    return GetSummary().ExitCode();
}

void CStation::TellSummary() {
    const CStationSummary summary = GetSummary();
    if (Settings.Json) {
        Streams.WriteOut(
            CJsonLine("result")
                .AddBool("ok", summary.ExitCode() == kExitSuccess)
                .AddInt("exit_code", summary.ExitCode())
                .AddInt("units", summary.Units())
                .AddInt("succeeded", summary.Succeeded)
                .AddInt("failed", summary.Failed)
                .AddInt("interrupted", summary.Interrupted)
                .AddFixed("seconds", static_cast<double>(summary.Elapsed.count()) / 1000.0, 3)
                .Text());
    } else {
        Streams.WriteOut(FormatStationSummary(summary));
    }
}
