/*
 * Carries one update from its input files to an exit code and a record for the reporter. Run goes
 * through the steps in RunSteps: take the stamps, load the files, start the update, then serve the
 * engine's notifications until the outcome is finished. A step that returns anything but
 * kExitSuccess ends the run there. Result is filled along the way and reported last, after the
 * worker has stopped and the trace has ended. RefusedJobFiles uses a session of its own for the
 * loading step alone.
 */
#include "runner/flash_session.h"

#include <cstdio>
#include <optional>

#include "base/log.h"
#include "runner/exit_codes.h"
#include "runner/port_failure.h"

namespace {

// The failure's name of a run whose files were refused before the port was opened.
constexpr const char* kInputFileRefused = "input-file";

// Tells nothing: a check of the files only wants the reason.
class CSilentReporter : public CRunReporter {
  public:
    void Sentence(const std::string& /*text*/) override {}
    void Error(const std::string& /*text*/) override {}
};

// "result: succeeded, exit code 0, 1024 bytes written, CRC 0x3f2a, 0.62 s"; "result: failed:
// no-response, exit code 1, 0 bytes written, 2.05 s".
std::string TraceClosingLine(const CUnitRecord& record) {
    std::string line = "result: " + DescribeResult(record) + ", exit code " +
                       std::to_string(record.ExitCode) + ", " +
                       std::to_string(record.BytesWritten) + " bytes written";
    if (record.VerifiedCrc) {
        char crc[16];
        // Padded to four digits: 0x2a is written 0x002a.
        std::snprintf(crc, sizeof crc, "0x%04x", static_cast<unsigned>(*record.VerifiedCrc));
        line += ", CRC " + std::string(crc);
    }
    return line + ", " + FormatSeconds(record.Elapsed) + " s";
}

// Used once, while the session builds its workflow; stamps and record packing are given to the
// engine later, during the run.
CUpdaterSettings EngineSettings(const CUnitJob& job) {
    CUpdaterSettings engine;
    engine.FpgaEnabled = job.FpgaFilesGiven();
    engine.FixedTurnLoop = job.FixedTurnLoop;
    return engine;
}

}  // namespace

// The initializers read the parameter, not the Settings member, so they do not depend on when that
// member is built. Workflow is handed View and Queue, which therefore have to be declared before
// it in the class.
CFlashSession::CFlashSession(const CFlashSessionSettings& settings, CRunReporter& reporter)
    : Settings(settings),
      Reporter(reporter),
      View(reporter),
      Deadline(settings.Job.FpgaFilesGiven(), settings.Job.FpgaTimeout),
      Workflow(View, Queue, EngineSettings(settings.Job)) {}

CFlashSession::~CFlashSession() = default;

// Empty when the files load, otherwise the text of the error. No stamps are taken and no update is
// started.
std::string RefusedJobFiles(const CUnitJob& job) {
    CSilentReporter silent;
    CFlashSessionSettings settings;
    settings.Job = job;
    CFlashSession session(settings, silent);
    return session.CheckFiles();
}

// The record keeps the first error and the reporter gets each one, so a trace that fails at the
// end does not hide why the update failed.
void CFlashSession::ReportError(const std::string& text) {
    if (Result.Error.empty()) {
        Result.Error = text;
    }
    Reporter.Error(text);
}

int CFlashSession::Run() {
    const auto start = CFlashDeadline::Clock::now();
    Result = CUnitRecord();
    // The label replaces the path in the record only; the update is still started with PortPath.
    Result.Port = Settings.PortLabel.empty() ? Settings.PortPath : Settings.PortLabel;
    Result.HexFile = Settings.Job.Bundle ? Settings.Job.Bundle->Path : Settings.Job.ShownHexPath();
    Result.Bundle = Settings.Job.Bundle;
    int code = kExitSuccess;
    {
        // This thread's trace, and the worker's (it takes the trace of the thread that starts it).
        std::optional<CThreadTraceScope> trace;
        if (Settings.Trace != nullptr) {
            trace.emplace(Settings.Trace->GetSink());
        }
        Reporter.Started();
        code = RunSteps();
        // Comes before the outcome and the figures are read, so that the worker no longer changes
        // them.
        DisconnectDevice();
        Result.ExitCode = code;
        Result.Outcome = Workflow.GetOutcome();
        Result.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            CFlashDeadline::Clock::now() - start);
        Result.BytesWritten = Result.Outcome.BytesWritten;
        Result.VerifiedCrc = Result.Outcome.VerifiedCrc;
        const CProgramFigures program = Workflow.GetEngine().GetProgramFigures();
        Result.RecordsPacked = program.Packed;
        Result.RecordDataBytes = program.LargestRecordData;
        Result.ProgramFrames = program.Frames;
        // Every trace ends with how the run ended, whatever ended it.
        Log("[varnel-flash] %s\n", TraceClosingLine(Result).c_str());
    }
    // Outside the block, so this thread's trace scope is gone before the trace is finished, and
    // before Finished, so a trace error still gets into the record. Such an error leaves the exit
    // code as it was.
    EndTrace();
    Reporter.Finished(Result);
    return code;
}

// Runs however the steps ended, also when no port was opened. The worker stops first, so the port
// is not closed while it is in use.
void CFlashSession::DisconnectDevice() {
    CUpdater& engine = Workflow.GetEngine();
    engine.StopWorker();
    if (engine.IsPortOpen()) {
        engine.ClosePort();
    }
}

void CFlashSession::EndTrace() {
    std::string reason;
    if (Settings.Trace != nullptr && !Settings.Trace->Finish(reason)) {
        ReportError("trace file " + Settings.Trace->GetPath() + ": " + reason);
    }
}

// The files are loaded before StartUpdate, so a refused stamp or file ends the run before any
// update is asked for.
int CFlashSession::RunSteps() {
    Workflow.InitControls();
    Workflow.SetFirmwareCheck(Settings.Job.Check);
    if (Settings.Job.Bundle) {
        Workflow.SetBootloaderMinimum(Settings.Job.Bundle->BootloaderMin);
    }
    if (const int code = TakeStamps(); code != kExitSuccess) {
        return code;
    }
    Workflow.GetEngine().SetRecordPacking(Settings.Job.PackRecords);
    if (const int code = LoadFiles(); code != kExitSuccess) {
        return code;
    }
    if (const int code = StartUpdate(); code != kExitSuccess) {
        return code;
    }
    return ServeUntilDone();
}

// Values already in the settings are used instead of taking new ones. What was given is recorded
// and logged even if the take is incomplete, but the engine gets the bytes of a complete take
// only.
int CFlashSession::TakeStamps() {
    const CUnitJob& job = Settings.Job;
    if (job.Stamps.empty()) {
        return kExitSuccess;
    }
    const CStampTake take =
        Settings.Stamps ? *Settings.Stamps
                        : TakeStampValues(job.Stamps, job.StampStatePath, Settings.StampUnit);
    Result.Stamps = take.Given;
    for (const CGivenStamp& stamp : take.Given) {
        Log("[stamp] %s %s %s\n", StampAddressText(stamp.Address).c_str(), stamp.Format.c_str(),
            stamp.Value.c_str());
    }
    if (!take.Complete()) {
        Log("[stamp] unavailable: %s\n", take.Failure.c_str());
        Result.Refused = "stamp-unavailable";
        ReportError("stamp unavailable: " + take.Failure);
        return kExitUsage;
    }
    Workflow.GetEngine().SetStamps(take.Bytes);
    return kExitSuccess;
}

// LoadFiles passes its refusals through ReportError, so Result.Error holds the reason whenever the
// code is not kExitSuccess.
std::string CFlashSession::CheckFiles() {
    Workflow.InitControls();
    return LoadFiles() == kExitSuccess ? std::string() : Result.Error;
}

int CFlashSession::LoadFiles() {
    const CLoadResult mcu = Workflow.OnLoadMcuClicked(Settings.Job.HexPath);
    if (!mcu.IsLoaded()) {
        Result.Refused = kInputFileRefused;
        ReportError("MCU file " + Settings.Job.ShownHexPath() + ": " + mcu.Describe());
        return kExitUsage;
    }
    const std::string mcuName = "MCU file " + Settings.Job.ShownHexPath() + ": ";
    if (mcu.OutsideFlash.Bytes > 0 || mcu.GivenTwice.Bytes > 0) {
        const std::vector<std::string> notes = mcu.DescribeNotes();
        // The notes are taken to come outside-flash first, with no entry for a zero count. With
        // both counts set, given-twice is notes[1]; alone, it is notes[0].
        std::size_t note = 0;
        if (mcu.OutsideFlash.Bytes > 0) {
            Reporter.FileHint({"outside-flash", mcuName + notes[note++], mcu.OutsideFlash.Bytes});
        }
        if (mcu.GivenTwice.Bytes > 0) {
            Reporter.FileHint({"given-twice", mcuName + notes[note], mcu.GivenTwice.Bytes});
        }
    }
    if (FpgaFilesGiven()) {
        const CFpgaLoadResult fpga =
            Workflow.OnLoadFpgaClicked(Settings.Job.AlgoPath, Settings.Job.DataPath);
        if (!fpga.IsLoaded()) {
            std::string reasons;
            // Looks at both files, so that one error names both reasons, joined by "; ", when both
            // are refused.
            for (const auto& [type, result] :
                 {std::pair{FILE_ALGO_FPGA, fpga.Algo}, std::pair{FILE_DATA_FPGA, fpga.Data}}) {
                if (!result.IsLoaded()) {
                    reasons += (reasons.empty() ? "" : "; ") +
                               CUpdateWorkflow::FpgaLoadSentence(type, result);
                }
            }
            Result.Refused = kInputFileRefused;
            ReportError("FPGA files: " + reasons);
            return kExitUsage;
        }
    }
    return kExitSuccess;
}

int CFlashSession::StartUpdate() {
    // The last check before the port is opened; an empty text lets the update go on. A refusal
    // counts as a port failure in the exit code.
    if (Settings.CheckBeforeOpen) {
        if (const std::string refusal = Settings.CheckBeforeOpen(); !refusal.empty()) {
            Result.Refused = "identity-changed";
            ReportError(refusal);
            return kExitPortFailed;
        }
    }
    CPortChoice port;
    port.Path = Settings.PortPath;
    port.BaudRate = CUpdateWorkflow::BaudRateAt(Settings.Job.BaudIndex);
    Workflow.OnUpdateClicked(port);
    const CUpdateOutcome& outcome = Workflow.GetOutcome();
    // Only reports the reason; the exit code follows from the outcome at the end of the method.
    if (outcome.Failure == EUpdateFailure::PortNotOpened) {
        ReportError(DescribePortFailure(outcome.PortError.Message, Settings.PortPath,
                                        outcome.PortError.Reason));
    }
    if (outcome.State == EUpdateState::Idle) {
        // The workflow refused to start (no port or rate selected): there is nothing to wait for.
        ReportError("the update did not start");
        return kExitUsage;
    }
    // For an update still under way, kExitSuccess only tells RunSteps to go on to ServeUntilDone.
    return outcome.IsFinished() ? ExitCodeOf(outcome, StopSignal()) : kExitSuccess;
}

void CFlashSession::ReportPartDone(const CEngineNotification& notification) {
    if (const std::optional<CProgress> done = Workflow.PartDoneBy(notification)) {
        Reporter.PartDone(*done);
    }
}

// Each turn looks for a stop signal and a removed port, handles the queued notifications, then
// checks the deadline. The loop ends when the workflow finishes or when one of these checks
// abandons the update.
int CFlashSession::ServeUntilDone() {
    std::string closing;
    while (!Workflow.GetOutcome().IsFinished()) {
        if (const int signal = StopSignal(); signal != 0) {
            closing = InterruptedSentence(signal, Workflow.GetOutcome().Step);
            Workflow.AbandonUpdate(EUpdateFailure::Interrupted);
            break;
        }
        if (Settings.PortGone && Settings.PortGone()) {
            closing = "Serial port lost (removed). Operation failed";
            Workflow.AbandonUpdate(EUpdateFailure::PortFailed);
            break;
        }
        Queue.WaitForNotification(kLoopTurn);
        for (const CEngineNotification& notification : Queue.TakeAll()) {
            // Asked before the dispatch, which may move the workflow on.
            ReportPartDone(notification);
            Workflow.DispatchNotification(notification);
            if (Workflow.GetOutcome().IsFinished()) {
                break;  // anything after the end is not the user's business
            }
        }
        const auto now = CFlashDeadline::Clock::now();
        // Checked on turns without notifications too, so a silent device still runs out of time.
        // An outcome that is no longer Running gives None, so an update that has just ended is not
        // timed out.
        const EUpdateFailure gaveUp = Deadline.Check(Workflow.GetOutcome(), now);
        if (gaveUp != EUpdateFailure::None) {
            closing = Deadline.ClosingSentence(gaveUp);
            Workflow.AbandonUpdate(gaveUp);
        }
        // No progress is shown before the workflow has started its timer, nor in the turn that
        // ended the update.
        if (View.IsProgressTimerStarted() && !Workflow.GetOutcome().IsFinished()) {
            Reporter.Progress(Workflow.ReadProgress(), now);
        }
    }
    // Empty when the workflow ended by itself; only an update abandoned by this loop needs a
    // sentence from here.
    if (!closing.empty()) {
        Log("[varnel-flash] %s\n", closing.c_str());
        View.AppendLog(closing);
    }
    // The signal is read afresh, but one that arrives just after a success leaves the exit code at
    // success.
    return ExitCodeOf(Workflow.GetOutcome(), StopSignal());
}
