/*
 * Decides, for each of the three kinds of run, how its units report, what closes the run and which
 * exit code it returns. MakeReporter hands a unit a JSON or a text reporter, and End comes after
 * the units and yields the code: the unit's own for one port, OverallExitCode for several, the
 * summary's for a station. The Format functions only build text; the output classes write it
 * through the shared console streams.
 */
#include "cli/run_output.h"

#include <algorithm>
#include <cstdio>

#include "cli/json_reporter.h"
#include "cli/text_reporter.h"
#include "runner/exit_codes.h"
#include "runner/stamp_values.h"

// A signal decides before the counts do, so a stopped station reports it even if the units counted
// so far succeeded.
int CStationSummary::ExitCode() const {
    if (StopSignal != 0) {
        return ExitCodeOfSignal(StopSignal);
    }
    return Failed == 0 && Interrupted == 0 ? kExitSuccess : kExitDeviceFailed;
}

// Each record raises exactly one counter, which is what makes Units() the number of records
// counted. Success is tested first.
void CStationSummary::Count(const CUnitRecord& record) {
    if (record.Succeeded()) {
        ++Succeeded;
    } else if (record.WasInterrupted()) {
        ++Interrupted;
    } else {
        ++Failed;
    }
}

// With JSON the && stops before the terminal test, so the bar is off and, on Windows, the
// console's mode is not touched.
COnePortOutput::COnePortOutput(CConsoleStreams& streams, bool json)
    : Streams(streams),
      Json(json),
      Bar(streams.GetErr(), !json && CProgressBar::StandardErrorIsTerminal()) {}

std::unique_ptr<CRunReporter> COnePortOutput::MakeReporter(std::size_t /*index*/,
                                                           const std::string& label) {
    if (Json) {
        return std::make_unique<CJsonReporter>(Streams, label);
    }
    // The reporter gets a pointer to a member, valid only as long as this output object lives.
    return std::make_unique<CTextReporter>(Streams, "", &Bar);
}

int COnePortOutput::End(const std::vector<CUnitRecord>& byStart,
                        const CStationSummary& /*summary*/) {
    // A run without a record counts as a device failure; front() must not be called on an empty
    // vector.
    return byStart.empty() ? kExitDeviceFailed : byStart.front().ExitCode;
}

CPortsOutput::CPortsOutput(CConsoleStreams& streams, bool json,
                           const std::vector<std::string>& ports, bool progressBoard)
    : Streams(streams), Json(json), Board(streams, ports, progressBoard && !json) {}

std::unique_ptr<CRunReporter> CPortsOutput::MakeReporter(std::size_t index,
                                                         const std::string& label) {
    if (Json) {
        return std::make_unique<CJsonReporter>(Streams, label);
    }
    // The unit's index serves as its row on the board, so units must be numbered in the order of
    // the ports given to the constructor.
    return std::make_unique<CTextReporter>(Streams, label + ": ", Board, index);
}

void CPortsOutput::UnitEnded(std::size_t index, const CUnitRecord& record) {
    Board.Ended(index, DescribeResult(record));
}

int CPortsOutput::End(const std::vector<CUnitRecord>& byStart, const CStationSummary& /*summary*/) {
    // The block has to go first: while the board is the overlay, it would be drawn again below the
    // closing lines.
    Board.Close();
    const int code = OverallExitCode(byStart);
    if (Json) {
        Streams.WriteOut(PortsResultLine(code, byStart).Text());
    } else {
        std::string table = FormatSummaryTable(byStart);
        // The header row is always there and ends its line, so there is a character to remove even
        // without results.
        table.pop_back();  // WriteOut adds the last line end
        Streams.WriteOut(table);
    }
    return code;
}

CStationOutput::CStationOutput(CConsoleStreams& streams, bool json, std::string watched)
    : Streams(streams), Json(json), Watched(std::move(watched)) {}

void CStationOutput::Begin() {
    if (Json) {
        Streams.WriteOut(CJsonLine("watching").AddString("ports", Watched).Text());
    } else {
        // This notice goes to standard error, while the unit lines and the summary below go to
        // standard output.
        Streams.WriteErr("varnel-flash: watching for units on " + Watched +
                         " (Ctrl-C: no new units, the running ones finish)");
    }
}

std::unique_ptr<CRunReporter> CStationOutput::MakeReporter(std::size_t /*index*/,
                                                           const std::string& label) {
    if (Json) {
        return std::make_unique<CJsonReporter>(Streams, label);
    }
    return std::make_unique<CTextReporter>(Streams, label + ": ");
}

void CStationOutput::UnitEnded(std::size_t /*index*/, const CUnitRecord& record) {
    Streams.WriteOut(Json ? UnitEventLine(record).Text() : FormatUnitEnd(record));
}

// The closing line and the code come from the running counts alone; the records are not needed
// again.
int CStationOutput::End(const std::vector<CUnitRecord>& /*byStart*/,
                        const CStationSummary& summary) {
    Streams.WriteOut(Json ? StationResultLine(summary).Text() : FormatStationSummary(summary));
    return summary.ExitCode();
}

// Signals are looked for in a pass of their own, so one wins over any failure wherever it stands;
// with several, the first in the list counts. Then a device failure outranks a port failure, and
// that outranks an input failure: codes 3 and 2 give 3, while 3 and 1 give 1. An empty list is a
// success.
int OverallExitCode(const std::vector<CUnitRecord>& results) {
    for (const CUnitRecord& result : results) {
        if (IsSignalExitCode(result.ExitCode)) {
            return result.ExitCode;
        }
    }
    // These two are only remembered, because a later record may still hold a device failure, which
    // returns at once.
    bool portFailed = false;
    bool inputFailed = false;
    for (const CUnitRecord& result : results) {
        switch (result.ExitCode) {
            case kExitSuccess:
                break;
            case kExitPortFailed:
                portFailed = true;
                break;
            case kExitUsage:
                inputFailed = true;
                break;
            // Any code not named above counts as a device failure.
            default:
                return kExitDeviceFailed;
        }
    }
    if (portFailed) {
        return kExitPortFailed;
    }
    return inputFailed ? kExitUsage : kExitSuccess;
}

std::string FormatSummaryTable(const std::vector<CUnitRecord>& results) {
    // The starting widths are the lengths of "Port" and "Result", so the header fits even when all
    // the values are shorter.
    std::size_t portWidth = 4;
    std::size_t resultWidth = 6;
    for (const CUnitRecord& result : results) {
        portWidth = std::max(portWidth, result.Port.size());
        resultWidth = std::max(resultWidth, DescribeResult(result).size());
    }
    // Both texts must be no longer than their column, or the unsigned padding would wrap; the loop
    // above has measured the same strings. Time and bytes are set to the right in 9 characters,
    // and a longer value widens its own row.
    auto row = [&](const std::string& port, const std::string& outcome, const std::string& time,
                   const std::string& bytes) {
        char text[64];
        std::snprintf(text, sizeof text, "  %9s  %9s", time.c_str(), bytes.c_str());
        std::string line = port + std::string(portWidth - port.size(), ' ') + "  " + outcome +
                           std::string(resultWidth - outcome.size(), ' ') + text;
        return line + "\n";
    };
    std::string table = row("Port", "Result", "Time", "Bytes");
    for (const CUnitRecord& result : results) {
        table += row(result.Port, DescribeResult(result), FormatSeconds(result.Elapsed) + " s",
                     std::to_string(result.BytesWritten));
    }
    return table;
}

std::string FormatUnitEnd(const CUnitRecord& record) {
    std::string line = record.Port + "  ";
    // Serial and stamps appear only when the record has them, so the number of fields in the line
    // varies.
    if (!record.UsbSerial.empty()) {
        line += "serial " + record.UsbSerial + "  ";
    }
    // An interrupted unit gets this fixed word in place of the description used in the summary
    // table.
    line += record.WasInterrupted() ? "interrupted" : DescribeResult(record);
    line += "  " + FormatSeconds(record.Elapsed) + " s";
    if (!record.Stamps.empty()) {
        line += "  stamps " + StampsText(record.Stamps);
    }
    return line;
}

// Only a count of exactly 1 drops the plural: "1 unit", but "0 units".
std::string FormatStationSummary(const CStationSummary& summary) {
    return "Station: " + std::to_string(summary.Units()) + " unit" +
           (summary.Units() == 1 ? "" : "s") + ", " + std::to_string(summary.Succeeded) +
           " succeeded, " + std::to_string(summary.Failed) + " failed, " +
           std::to_string(summary.Interrupted) + " interrupted in " +
           FormatSeconds(summary.Elapsed) + " s";
}
