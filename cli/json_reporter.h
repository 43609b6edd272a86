// A port's run for programs (--json): one JSON object per line on standard output, each with its
// "event" and its "port". The keys are stable and documented in README.md:
//   start     version
//   step      step                                  (each step the update enters)
//   sentence  text                                  (each sentence the dialog's log box would show)
//   progress  step, done, total, unit[, file]       (at most every kProgressInterval, and once at
//                                                    the total when the part is done)
//   error     text                                  (also told on standard error)
//   hint      kind, text[, timer_ms][, answer_ms, line_ms]  (at most one; also on standard error)
//   result    ok, exit_code, state, step, failure, failed_command, fpga_error_code,
//             firmware_current, seconds, bytes, error  (the port's last line)
// and the lines a run writes around its units: the last "result" line of several ports, of a
// station and of a run that ended before any port was used, and a station's "unit" events. Every
// "result" line is made here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/console_streams.h"
#include "cli/json_line.h"
#include "runner/run_reporter.h"

class CJsonReporter : public CRunReporter {
  public:
    static constexpr std::chrono::milliseconds kProgressInterval{250};

    CJsonReporter(CConsoleStreams& streams, std::string port);

    void Started() override;
    void Sentence(const std::string& text) override;
    void Error(const std::string& text) override;
    void Hint(const CLinkHint& hint) override;
    void FileHint(const CFileHint& hint) override;
    void OutcomeChanged(const CUpdateOutcome& outcome) override;
    void Progress(const CProgress& progress, Clock::time_point now) override;
    void PartDone(const CProgress& done) override;
    void Finished(const CUnitRecord& result) override;

  private:
    CJsonLine Event(const char* name) const;
    void WriteProgress(const CProgress& progress);

    CConsoleStreams& Streams;
    const std::string Port;
    EUpdateStep LastStep = EUpdateStep::None;
    bool Running = false;
    std::optional<Clock::time_point> LastProgressAt;
    std::optional<CProgress> LastWritten;
    std::set<int> PartsDone;  // the programming and each FPGA file, once at their total (PartOf)
};

struct CStationSummary;

// The result line of one port (also the entries of the overall result of several).
CJsonLine UnitResultLine(const CUnitRecord& record);
// The overall result of several ports: ok, exit_code, succeeded, failed, and ports (each port's
// result line).
CJsonLine PortsResultLine(int exitCode, const std::vector<CUnitRecord>& records);
// A station's result: ok, exit_code, units, succeeded, failed, interrupted, seconds.
CJsonLine StationResultLine(const CStationSummary& summary);
// The result of a run that ended before any port was used: ok, exit_code, error.
CJsonLine EarlyResultLine(int exitCode, const std::string& error);
// A station's unit has ended: port, usb_serial, selector, ok, failure, exit_code, seconds, bytes,
// hex_crc (when the device was shown to hold the image).
CJsonLine UnitEventLine(const CUnitRecord& record);
