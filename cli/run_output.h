// What a run of varnel-flash shows around its units: which reporter each unit gets, what is said
// when a unit ends, and the run's closing lines and exit code. Three runs, one for each shape:
//   one port      the unit's sentences as they are, a progress bar on a terminal; exits as the unit
//   several ports each line after its port, one progress line per port; the summary table (or
//                 the overall JSON result) and the overall exit code (OverallExitCode)
//   a station     each line after its port; one line (or a "unit" event) per unit as it ends; the
//                 session's summary
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cli/console_streams.h"
#include "cli/progress_bar.h"
#include "cli/progress_board.h"
#include "runner/run_reporter.h"
#include "runner/unit_record.h"

struct CStationSummary {
    int Succeeded = 0;
    int Failed = 0;
    int Interrupted = 0;
    std::chrono::milliseconds Elapsed{0};
    // The signal that cut the running units (a station told twice to stop); 0 when none did.
    int StopSignal = 0;

    int Units() const { return Succeeded + Failed + Interrupted; }
    // 128 + the signal when one cut the running units (130 for SIGINT, 143 for SIGTERM, as a
    // single run interrupted); else 0 when every unit succeeded (or none came), 1 otherwise.
    int ExitCode() const;
    void Count(const CUnitRecord& record);
};

class CRunOutput {
  public:
    virtual ~CRunOutput() = default;

    // The run begins, before its first unit.
    virtual void Begin() {}
    // The reporter of a unit (index: the order the units started in, label: the port's name in
    // every line); it lives as long as the unit runs.
    virtual std::unique_ptr<CRunReporter> MakeReporter(std::size_t index,
                                                       const std::string& label) = 0;
    // The unit has ended (on its own thread; its report line, if any, is written).
    virtual void UnitEnded(std::size_t /*index*/, const CUnitRecord& /*record*/) {}
    // Every unit has ended: the closing lines. byStart: every unit's record, in the order they
    // started. Returns the run's exit code.
    virtual int End(const std::vector<CUnitRecord>& byStart, const CStationSummary& summary) = 0;
};

// One port: its sentences as they are, its problems on standard error and a progress bar there
// on a terminal (or JSON events); the run exits as the unit did.
class COnePortOutput : public CRunOutput {
  public:
    COnePortOutput(CConsoleStreams& streams, bool json);
    std::unique_ptr<CRunReporter> MakeReporter(std::size_t index,
                                               const std::string& label) override;
    int End(const std::vector<CUnitRecord>& byStart, const CStationSummary& summary) override;

  private:
    CConsoleStreams& Streams;
    const bool Json;
    CProgressBar Bar;
};

// Several ports at once: each line after its port, and on a terminal one progress line per port;
// the summary table or the overall JSON result closes the run.
class CPortsOutput : public CRunOutput {
  public:
    // ports: the ports' names, in the order their units start.
    CPortsOutput(CConsoleStreams& streams, bool json, const std::vector<std::string>& ports,
                 bool progressBoard);
    std::unique_ptr<CRunReporter> MakeReporter(std::size_t index,
                                               const std::string& label) override;
    void UnitEnded(std::size_t index, const CUnitRecord& record) override;
    int End(const std::vector<CUnitRecord>& byStart, const CStationSummary& summary) override;

  private:
    CConsoleStreams& Streams;
    const bool Json;
    CProgressBoard Board;
};

// A station: each line after its port, one line per unit as it ends, the session's summary.
class CStationOutput : public CRunOutput {
  public:
    // watched: the selectors' texts, as the first line names them.
    CStationOutput(CConsoleStreams& streams, bool json, std::string watched);
    void Begin() override;
    std::unique_ptr<CRunReporter> MakeReporter(std::size_t index,
                                               const std::string& label) override;
    void UnitEnded(std::size_t index, const CUnitRecord& record) override;
    int End(const std::vector<CUnitRecord>& byStart, const CStationSummary& summary) override;

  private:
    CConsoleStreams& Streams;
    const bool Json;
    const std::string Watched;
};

// 128 + the signal when the run was interrupted; else 0 when every port succeeded; 1 when a
// device failed; 3 when the only failures were ports that could not be opened; 2 when the only
// failures were input files.
int OverallExitCode(const std::vector<CUnitRecord>& results);

// The closing table: a header, then one row per port (port, result, time, bytes).
std::string FormatSummaryTable(const std::vector<CUnitRecord>& results);

// The line that ends a station's unit: "/dev/ttyUSB3  serial A10K3XYZ  succeeded  3.41 s".
std::string FormatUnitEnd(const CUnitRecord& record);
// The station's closing line: "Station: 3 units, 2 succeeded, 1 failed, 0 interrupted in 41.20 s".
std::string FormatStationSummary(const CStationSummary& summary);
