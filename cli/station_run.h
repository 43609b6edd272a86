// --watch: a station. It stays running and flashes every unit plugged in: each port that the
// selectors match and that appears (present at the start, plugged later, or plugged again after
// it was removed) is one unit and gets one run of the job, on its own thread with its own engine,
// as the ports of a many-port run do. A unit whose port goes away fails at once ("port-failed")
// and disturbs no other. Each unit ends with one line (or a "unit" JSON event) and, with a
// report, one CSV line on the disk.
//
// The first SIGINT or SIGTERM is the normal end: no new units; the running ones finish. A second
// one cuts them (each reported interrupted). The summary of the session closes it.
//
// Ports are found by the system's notification (CPortWatch) with a rescan at least every
// Rescan; a port is used only once it can be opened (udev has set its mode), and a port chosen by
// its identity is checked again right before it is opened.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/console_streams.h"
#include "cli/flash_session.h"
#include "cli/interruption.h"
#include "cli/port_scan.h"
#include "cli/unit_report.h"

struct CStationSettings {
    std::vector<CPortSelector> Selectors;
    CPortEnvironment Environment;
    CFlashSessionSettings Session;  // the job: files, rate, check (not the port, trace or stop)
    // A folder: one trace file per unit, named by its USB serial number (else its port) and the
    // time it began, so that a unit plugged twice keeps both.
    std::optional<std::string> TraceFolder;
    CUnitReport* Report = nullptr;  // --report, if any
    bool Json = false;
    // The signals: the first ends the session, the second cuts the running units.
    const CStopRequest* Signals = nullptr;
    // The fallback poll: the ports are looked at this often even with no notification.
    std::chrono::milliseconds Rescan{500};
};

struct CStationSummary {
    int Succeeded = 0;
    int Failed = 0;
    int Interrupted = 0;
    std::chrono::milliseconds Elapsed{0};

    int Units() const { return Succeeded + Failed + Interrupted; }
    // 0 when every unit succeeded (or none came), 1 otherwise.
    int ExitCode() const;
};

class CStation {
  public:
    CStation(CStationSettings settings, CConsoleStreams& streams);
    ~CStation();
    CStation(const CStation&) = delete;
    CStation& operator=(const CStation&) = delete;

    // Runs the session until the signals end it and every unit has ended; returns the exit code.
    int Run();
    CStationSummary GetSummary() const;
    // Every unit that has ended so far, in the order they ended. Any thread.
    std::vector<CUnitRecord> GetRecords() const;
    // Units started so far. Any thread.
    int GetStartedCount() const { return Started.load(); }
    // Units whose thread has not been joined yet. Any thread.
    int GetRunningCount() const { return RunningUnits.load(); }

  private:
    struct CUnit;

    void StartUnit(const CMatchedPort& port);
    void RunUnit(CUnit& unit);
    // Joins the units that have ended; true when any had.
    bool ReapEnded();
    void Scan(std::map<std::string, CMatchedPort>& handled, bool& waitingForReady);
    std::string TracePathFor(const CMatchedPort& port) const;
    void TellUnitEnd(const CUnit& unit, const CUnitRecord& record);
    void TellSummary();

    const CStationSettings Settings;
    CConsoleStreams& Streams;
    CPortScanner Scanner;
    CStopRequest UnitStop;  // what the sessions read: set by the second signal
    std::list<std::unique_ptr<CUnit>> Units;
    std::atomic<int> Started{0};
    std::atomic<int> RunningUnits{0};
    mutable std::mutex RecordLock;
    std::vector<CUnitRecord> Records;
    CStationSummary Summary;
};

// The line that ends a unit: "/dev/ttyUSB3  serial A10K3XYZ  succeeded  3.41 s".
std::string FormatUnitEnd(const CUnitRecord& record);
// The session's closing line: "Station: 3 units, 2 succeeded, 1 failed, 0 interrupted in 41.20 s".
std::string FormatStationSummary(const CStationSummary& summary);
// A unit's trace file name: its USB serial number (or its port's last element) and the time,
// "A10K3XYZ-20261216T210954.123Z.log"; characters a file name should not hold become '_'.
std::string UnitTraceName(const std::string& serialOrPort,
                          std::chrono::system_clock::time_point time);
