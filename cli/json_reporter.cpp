/*
 * Turns the calls of a running update into JSON lines on the console streams, and builds the
 * result and unit lines that close a run. Each event of a port starts from Event, which puts the
 * name and port first. OutcomeChanged keeps the Running flag that Progress depends on, while
 * Progress and PartDone share the memory of what was last written and which parts are complete.
 * The free functions below hold no state: they map a finished record or summary to a line, and the
 * lines for a single port share helpers for their common fields.
 */
#include "cli/json_reporter.h"

#include <algorithm>

#include "base/version.h"
#include "cli/run_output.h"
#include "engine/updater.h"
#include "runner/exit_codes.h"
#include "runner/stamp_values.h"

CJsonReporter::CJsonReporter(CConsoleStreams& streams, std::string port)
    : Streams(streams), Port(std::move(port)) {}

CJsonLine CJsonReporter::Event(const char* name) const {
    CJsonLine line(name);
    line.AddString("port", Port);
    return line;
}

void CJsonReporter::Started() {
    Streams.WriteOut(Event("start").AddString("version", VarnelVersion()).Text());
}

void CJsonReporter::Sentence(const std::string& text) {
    Streams.WriteOut(Event("sentence").AddString("text", text).Text());
}

void CJsonReporter::Error(const std::string& text) {
    Streams.WriteOut(Event("error").AddString("text", text).Text());
    Streams.WriteErr("varnel-flash: " + Port + ": " + text);
}

// Optional keys are left out rather than written as null, so a reader has to test for them. The
// text goes to both streams, the figures only to the JSON line.
void CJsonReporter::Hint(const CLinkHint& hint) {
    CJsonLine line = Event("hint");
    line.AddString("kind", LinkHintName(hint.Kind)).AddString("text", hint.Text);
    if (hint.TimerMs) {
        line.AddInt("timer_ms", *hint.TimerMs);
    }
    if (hint.Kind == ELinkHint::SlowAnswers) {
        line.AddFixed("answer_ms", hint.AnswerMs, 2).AddFixed("line_ms", hint.LineMs, 2);
    }
    Streams.WriteOut(line.Text());
    Streams.WriteErr("varnel-flash: " + Port + ": hint: " + hint.Text);
}

void CJsonReporter::FileHint(const CFileHint& hint) {
    Streams.WriteOut(Event("hint")
                         .AddString("kind", hint.Kind)
                         .AddString("text", hint.Text)
                         .AddInt("bytes", static_cast<std::int64_t>(hint.Bytes))
                         .Text());
    Streams.WriteErr("varnel-flash: " + Port + ": hint: " + hint.Text);
}

// Running is updated before the early return because Progress reads it: once the state is no
// longer Running, later readings are dropped. LastStep is kept, so a step reported again with
// other details of the outcome changed writes no second event.
void CJsonReporter::OutcomeChanged(const CUpdateOutcome& outcome) {
    Running = outcome.State == EUpdateState::Running;
    if (!Running || outcome.Step == LastStep) {
        return;
    }
    LastStep = outcome.Step;
    Streams.WriteOut(Event("step").AddString("step", UpdateStepName(outcome.Step)).Text());
}

namespace {

bool CountsRecords(const CProgress& progress) {
    return progress.Step == EProgressStep::Programming;
}

bool CountsFpgaBytes(const CProgress& progress) {
    return progress.Step == EProgressStep::ServingFpga && progress.File != EProgressFile::None;
}

// The part of the run a reading measures: the programming, or one FPGA file.
int PartOf(const CProgress& progress) {
    // The programming takes -1 as its key, beside the values of the FPGA files, so that one set
    // can hold both kinds of part.
    return CountsRecords(progress) ? -1 : static_cast<int>(progress.File);
}

}  // namespace

// Writes a reading only if the update is running, the reading measures records or a known FPGA
// file, and its total is known. After that come the checks against a completed part, the interval
// and an unchanged count. A reading that is dropped is not kept for later; the final figure of a
// part comes from PartDone.
void CJsonReporter::Progress(const CProgress& progress, Clock::time_point now) {
    if (!Running || (!CountsRecords(progress) && !CountsFpgaBytes(progress)) ||
        progress.Total == 0) {
        return;
    }
    if (PartsDone.count(PartOf(progress)) != 0) {
        return;  // a later reading of a part told done would take it back from its total
    }
    // The interval runs across parts: after a line at 0 ms a reading at 249 ms is dropped, even
    // one of another file, and one at 250 ms may pass.
    if (LastProgressAt && now - *LastProgressAt < kProgressInterval) {
        return;
    }
    // Returning before LastProgressAt is set means an unchanged reading does not delay the next
    // one that has moved.
    if (LastWritten && progress.Done == LastWritten->Done && progress.Total == LastWritten->Total) {
        return;
    }
    LastProgressAt = now;
    WriteProgress(progress);
}

// Ignores the interval and the Running flag, so that the closing figure is not lost to either. The
// insert both marks the part as done, which stops later readings in Progress, and fails on a
// second call for the same part, so its total is not told again.
void CJsonReporter::PartDone(const CProgress& done) {
    if ((!CountsRecords(done) && !CountsFpgaBytes(done)) ||
        !PartsDone.insert(PartOf(done)).second) {
        return;
    }
    // Progress may have written this very reading already. An empty LastWritten compares unequal,
    // so a part without earlier readings still gets its line.
    if (LastWritten != done) {
        WriteProgress(done);
    }
}

// Both callers let through only programming or a named FPGA file, so whatever is not records is
// counted in bytes and has a file to name.
void CJsonReporter::WriteProgress(const CProgress& progress) {
    LastWritten = progress;
    const bool records = CountsRecords(progress);
    CJsonLine line = Event("progress");
    line.AddString("step",
                   UpdateStepName(records ? EUpdateStep::Programming : EUpdateStep::ServingFpga))
        .AddInt("done", progress.Done)
        .AddInt("total", progress.Total)
        .AddString("unit", records ? "records" : "bytes");
    if (!records) {
        line.AddString("file", progress.File == EProgressFile::Algo ? "algo" : "data");
    }
    Streams.WriteOut(line.Text());
}

void CJsonReporter::Finished(const CUnitRecord& result) {
    Streams.WriteOut(UnitResultLine(result).Text());
}

namespace {

// Dividing by a double keeps the milliseconds: 41200 becomes 41.2, which AddFixed with 3 decimals
// writes as 41.200.
double Seconds(std::chrono::milliseconds elapsed) {
    return static_cast<double>(elapsed.count()) / 1000.0;
}

// The release a unit was flashed with, when its files came from a bundle.
void AddBundle(CJsonLine& line, const CUnitRecord& record) {
    // Without a bundle all four keys are missing, not empty.
    if (!record.Bundle) {
        return;
    }
    line.AddString("bundle", record.Bundle->Path)
        .AddString("product", record.Bundle->Product)
        .AddString("version", record.Bundle->Version)
        .AddString("signer", record.Bundle->Signer);
}

// The unit's stamps: address, format and value of each, as strings.
void AddStamps(CJsonLine& line, const CUnitRecord& record) {
    std::vector<std::vector<std::pair<std::string, std::string>>> stamps;
    for (const CGivenStamp& stamp : record.Stamps) {
        stamps.push_back({{"address", StampAddressText(stamp.Address)},
                          {"format", stamp.Format},
                          {"value", stamp.Value}});
    }
    // The key is written even when the unit has no stamps, as an empty array.
    line.AddStringObjects("stamps", stamps);
}

// How the MCU image went out: the records (packed or the file's own), the longest one's data
// bytes, and the PROGRAM_FLASH frames it took.
void AddProgramFigures(CJsonLine& line, const CUnitRecord& record) {
    line.AddString("records", record.RecordsPacked ? "packed" : "file")
        .AddInt("record_bytes", record.RecordDataBytes)
        .AddInt("program_frames", record.ProgramFrames);
}

}  // namespace

// Serves both as a port's own last line and as an entry of PortsResultLine, so the entries carry
// the "result" event name as well. The order of the calls is the order of the keys.
CJsonLine UnitResultLine(const CUnitRecord& record) {
    CJsonLine line("result");
    line.AddString("port", record.Port)
        .AddBool("ok", record.Succeeded())
        .AddInt("exit_code", record.ExitCode)
        .AddString("state", UpdateStateName(record.Outcome.State))
        .AddString("step", UpdateStepName(record.Outcome.Step))
        .AddString("failure", FailureName(record))
        .AddInt("failed_command", record.Outcome.FailedCommand)
        .AddInt("fpga_error_code", record.Outcome.FpgaErrorCode)
        .AddBool("firmware_current", record.Outcome.FirmwareCurrent)
        .AddFixed("seconds", Seconds(record.Elapsed), 3)
        .AddInt("bytes", static_cast<std::int64_t>(record.BytesWritten));
    AddProgramFigures(line, record);
    line.AddString("error", record.Error);
    AddStamps(line, record);
    AddBundle(line, record);
    return line;
}

// The exit code is the caller's and alone decides "ok"; the counts come from the records.
CJsonLine PortsResultLine(int exitCode, const std::vector<CUnitRecord>& records) {
    std::vector<CJsonLine> ports;
    for (const CUnitRecord& record : records) {
        ports.push_back(UnitResultLine(record));
    }
    const auto succeeded = std::count_if(records.begin(), records.end(),
                                         [](const CUnitRecord& r) { return r.Succeeded(); });
    // Whatever did not succeed counts as failed here, an interrupted port included: 5 records with
    // 3 successes give 2 failed. StationResultLine tells interrupted units apart.
    return CJsonLine("result")
        .AddBool("ok", exitCode == kExitSuccess)
        .AddInt("exit_code", exitCode)
        .AddInt("succeeded", succeeded)
        .AddInt("failed", static_cast<std::int64_t>(records.size()) - succeeded)
        .AddObjects("ports", ports);
}

CJsonLine StationResultLine(const CStationSummary& summary) {
    return CJsonLine("result")
        .AddBool("ok", summary.ExitCode() == kExitSuccess)
        .AddInt("exit_code", summary.ExitCode())
        .AddInt("units", summary.Units())
        .AddInt("succeeded", summary.Succeeded)
        .AddInt("failed", summary.Failed)
        .AddInt("interrupted", summary.Interrupted)
        .AddFixed("seconds", Seconds(summary.Elapsed), 3);
}

CJsonLine EarlyResultLine(int exitCode, const std::string& error) {
    return CJsonLine("result")
        .AddBool("ok", false)
        .AddInt("exit_code", exitCode)
        .AddString("error", error);
}

// Unlike UnitResultLine, this leaves "failure" empty for a unit that succeeded, and it adds what
// identifies the unit at a station.
CJsonLine UnitEventLine(const CUnitRecord& record) {
    CJsonLine line("unit");
    line.AddString("port", record.Port)
        .AddString("usb_serial", record.UsbSerial)
        .AddString("selector", record.Selector)
        .AddBool("ok", record.Succeeded())
        .AddString("failure", record.Succeeded() ? "" : FailureName(record))
        .AddInt("exit_code", record.ExitCode)
        .AddFixed("seconds", Seconds(record.Elapsed), 3)
        .AddInt("bytes", static_cast<std::int64_t>(record.BytesWritten));
    AddProgramFigures(line, record);
    // No key at all when there is no verified CRC, so a reader cannot take a default for a checked
    // value.
    if (record.VerifiedCrc) {
        line.AddInt("hex_crc", *record.VerifiedCrc);
    }
    AddStamps(line, record);
    AddBundle(line, record);
    return line;
}
