// The units of a run of varnel-flash, each on a thread of its own with its own engine, trace and
// lines, run through the unit runner (runner/unit_runner.h):
// - a fixed list of ports (--port once or several times): a station whose source never grows.
//   Every port is one unit, all start at once, and the run ends when they have; a stop request
//   (Ctrl-C, SIGTERM) reaches every unit at once.
// - a station (--watch): it stays running and flashes every unit plugged in. Each port that the
//   selectors match and that appears (present at the start, plugged later, or plugged again
//   after it was removed) is one unit and gets one run of the job. A unit whose port goes away
//   fails at once ("port-failed") and disturbs no other. A device reached by several names (a
//   by-id link and a folder's link, two globs) is one unit: a name that goes while the device
//   stays neither ends its run nor makes it a new unit; only a device unplugged (every name it
//   had gone, or left behind) and plugged again is. The first SIGINT or SIGTERM is the
//   normal end: no new units; the running ones finish. A second one cuts them (each reported
//   interrupted). Ports are found by the system's notification (CPortWatch) with a rescan at
//   least every Rescan; a port is used only once it can be opened (udev has set its mode).
// Each unit ends with its record: a line in the report, if there is one, and what the run's
// output says of it (cli/run_output.h); the output's closing lines end the run.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/stop_request.h"
#include "cli/console_streams.h"
#include "cli/held_files.h"
#include "cli/run_output.h"
#include "cli/unit_report.h"
#include "ports/port_scan.h"
#include "runner/trace_output.h"
#include "runner/unit_job.h"
#include "runner/unit_runner.h"

// A port of a fixed list, with its name in every line and its trace file.
struct CFixedUnit {
    CChosenPort Port;
    std::string Label;            // its name in every line; its path when empty
    CTraceFile* Trace = nullptr;  // open, or none
    // A port that never came (--wait ran out): the unit fails at once with this, the port not
    // opened (exit code 3). Empty: the unit runs.
    std::string NotFound;
};

struct CStationSettings {
    CUnitJob Job;
    // A fixed list: each port once. Without it, the ports the selectors match as they come.
    std::optional<std::vector<CFixedUnit>> Fixed;
    std::vector<CPortSelector> Selectors;
    // Where ports are looked for and read again (nullptr: this machine's); it must outlive the
    // station.
    const CPortSource* Ports = nullptr;
    // A station's traces: a folder with one file per unit, named by its USB serial number (else
    // its port) and the time it began, so that a unit plugged twice keeps both.
    std::optional<std::string> TraceFolder;
    CUnitReport* Report = nullptr;  // --report, if any
    // A station's files, held for the session (Job names the copies): a change on disk is said
    // once. None: the job's files are used as they are.
    CHeldFiles* HeldFiles = nullptr;
    // A station: the first ends the session, the second cuts the running units. A fixed list: the
    // units read them themselves.
    const CStopRequest* Signals = nullptr;
    // The fallback poll: the ports are looked at this often even with no notification.
    std::chrono::milliseconds Rescan{500};
};

class CStation {
  public:
    // The output must outlive the station.
    CStation(CStationSettings settings, CConsoleStreams& streams, CRunOutput& output);
    ~CStation();
    CStation(const CStation&) = delete;
    CStation& operator=(const CStation&) = delete;

    // Runs the units until every one has ended (a station: until the signals end it); returns
    // the exit code.
    int Run();
    CStationSummary GetSummary() const;
    // Every unit that has ended so far, in the order they ended. Any thread.
    std::vector<CUnitRecord> GetRecords() const;
    // Units started so far. Any thread.
    int GetStartedCount() const { return Started.load(); }
    // Units whose thread has not been joined yet. Any thread.
    int GetRunningCount() const { return RunningUnits.load(); }

  private:
    // A device the station has flashed (or is flashing) and the names it was seen under: it is
    // one unit whatever its names, and stays handled while any of them is still there.
    struct CHandledDevice {
        std::string Device;                        // the node it leads to
        std::string Node;                          // that node's stamp
        std::map<std::string, CChosenPort> Names;  // by appearance
    };

    void RunFixed();
    void Watch();
    // Starts the unit's thread; a thread that cannot be started ends the unit at once.
    void StartUnit(const CChosenPort& port, const std::string& label, CTraceFile* trace);
    // Ends at once the unit of a port that never came.
    void EndNotFound(const CFixedUnit& unit);
    void RunUnitHere(const CChosenPort& port, const std::string& label, CTraceFile* trace,
                     std::size_t index, const std::optional<CStampTake>& stamps);
    void TellUnitEnd(std::size_t index, const CUnitRecord& record);
    bool ReapEnded();
    // Says once of each held file that it changed on disk (it is not used).
    void TellHeldFilesChanged();
    // Says once of each name a glob matches that it is skipped: a link that leads nowhere (not
    // one a unit left behind), or a name that is no device.
    void TellSkippedNames(const std::vector<CHandledDevice>& handled);
    void Scan(std::vector<CHandledDevice>& handled, bool& waitingForReady);

    const CStationSettings Settings;
    CConsoleStreams& Streams;
    CRunOutput& Output;
    const CPortSource& Ports;
    CPortScanner Scanner;
    CStopRequest UnitStop;              // what a station's units read: set by the second signal
    std::set<std::string> SkippedSaid;  // the loop's thread only
    std::atomic<int> Started{0};
    // A unit's stamp could not be had: a station starts no further unit (the loop's thread).
    bool StampsUnavailable = false;
    std::atomic<int> RunningUnits{0};
    mutable std::mutex RecordLock;
    std::vector<CUnitRecord> Records;  // in the order they ended
    std::vector<CUnitRecord> ByStart;  // in the order they started
    CStationSummary Summary;
    CUnitPool Pool;  // last: its units end before the rest goes
};
