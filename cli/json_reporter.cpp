#include "cli/json_reporter.h"

#include "base/version.h"
#include "engine/updater.h"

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
    return CountsRecords(progress) ? -1 : static_cast<int>(progress.File);
}

}  // namespace

void CJsonReporter::Progress(const CProgress& progress, Clock::time_point now) {
    if (!Running || (!CountsRecords(progress) && !CountsFpgaBytes(progress)) ||
        progress.Total == 0) {
        return;
    }
    if (PartsDone.count(PartOf(progress)) != 0) {
        return;  // a later reading of a part told done would take it back from its total
    }
    if (LastProgressAt && now - *LastProgressAt < kProgressInterval) {
        return;
    }
    if (LastWritten && progress.Done == LastWritten->Done && progress.Total == LastWritten->Total) {
        return;
    }
    LastProgressAt = now;
    WriteProgress(progress);
}

void CJsonReporter::PartDone(const CProgress& done) {
    if ((!CountsRecords(done) && !CountsFpgaBytes(done)) ||
        !PartsDone.insert(PartOf(done)).second) {
        return;
    }
    if (LastWritten != done) {
        WriteProgress(done);
    }
}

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

CJsonLine CJsonReporter::ResultLine(const CPortResult& result) {
    CJsonLine line("result");
    line.AddString("port", result.Port)
        .AddBool("ok", result.Succeeded())
        .AddInt("exit_code", result.ExitCode)
        .AddString("state", UpdateStateName(result.Outcome.State))
        .AddString("step", UpdateStepName(result.Outcome.Step))
        .AddString("failure", FailureName(result))
        .AddInt("failed_command", result.Outcome.FailedCommand)
        .AddInt("fpga_error_code", result.Outcome.FpgaErrorCode)
        .AddBool("firmware_current", result.Outcome.FirmwareCurrent)
        .AddFixed("seconds", static_cast<double>(result.Elapsed.count()) / 1000.0, 3)
        .AddInt("bytes", static_cast<std::int64_t>(result.BytesWritten))
        .AddString("error", result.Error);
    return line;
}

void CJsonReporter::Finished(const CPortResult& result) {
    Streams.WriteOut(ResultLine(result).Text());
}
