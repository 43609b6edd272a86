#include "runner/flash_session.h"

#include <optional>

#include "base/log.h"
#include "runner/exit_codes.h"
#include "runner/port_failure.h"

namespace {

CUpdaterSettings EngineSettings(const CUnitJob& job) {
    CUpdaterSettings engine;
    engine.FpgaEnabled = job.FpgaFilesGiven();
    engine.FixedTurnLoop = job.FixedTurnLoop;
    return engine;
}

}  // namespace

CFlashSession::CFlashSession(const CFlashSessionSettings& settings, CRunReporter& reporter)
    : Settings(settings),
      Reporter(reporter),
      View(reporter),
      Deadline(settings.Job.FpgaFilesGiven(), settings.Job.FpgaTimeout),
      Workflow(View, Queue, EngineSettings(settings.Job)) {}

CFlashSession::~CFlashSession() = default;

void CFlashSession::ReportError(const std::string& text) {
    if (Result.Error.empty()) {
        Result.Error = text;
    }
    Reporter.Error(text);
}

int CFlashSession::Run() {
    const auto start = CFlashDeadline::Clock::now();
    Result = CUnitRecord();
    Result.Port = Settings.PortLabel.empty() ? Settings.PortPath : Settings.PortLabel;
    Result.HexFile = Settings.Job.Bundle ? Settings.Job.Bundle->Path : Settings.Job.HexPath;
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
        DisconnectDevice();
    }
    EndTrace();
    Result.ExitCode = code;
    Result.Outcome = Workflow.GetOutcome();
    Result.Elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(CFlashDeadline::Clock::now() - start);
    Result.BytesWritten = Result.Outcome.BytesWritten;
    Result.VerifiedCrc = Result.Outcome.VerifiedCrc;
    Reporter.Finished(Result);
    return code;
}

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

int CFlashSession::RunSteps() {
    Workflow.InitControls();
    Workflow.SetFirmwareCheck(Settings.Job.Check);
    if (Settings.Job.Bundle) {
        Workflow.SetBootloaderMinimum(Settings.Job.Bundle->BootloaderMin);
    }
    if (const int code = LoadFiles(); code != kExitSuccess) {
        return code;
    }
    if (const int code = StartUpdate(); code != kExitSuccess) {
        return code;
    }
    return ServeUntilDone();
}

int CFlashSession::LoadFiles() {
    const CLoadResult mcu = Workflow.OnLoadMcuClicked(Settings.Job.HexPath);
    if (!mcu.IsLoaded()) {
        ReportError("MCU file " + Settings.Job.HexPath + ": " + mcu.Describe());
        return kExitUsage;
    }
    if (FpgaFilesGiven()) {
        const CFpgaLoadResult fpga =
            Workflow.OnLoadFpgaClicked(Settings.Job.AlgoPath, Settings.Job.DataPath);
        if (!fpga.IsLoaded()) {
            std::string reasons;
            for (const auto& [type, result] :
                 {std::pair{FILE_ALGO_FPGA, fpga.Algo}, std::pair{FILE_DATA_FPGA, fpga.Data}}) {
                if (!result.IsLoaded()) {
                    reasons += (reasons.empty() ? "" : "; ") +
                               CUpdateWorkflow::FpgaLoadSentence(type, result);
                }
            }
            ReportError("FPGA files: " + reasons);
            return kExitUsage;
        }
    }
    return kExitSuccess;
}

int CFlashSession::StartUpdate() {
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
    if (outcome.Failure == EUpdateFailure::PortNotOpened) {
        ReportError(DescribePortFailure(outcome.PortError.Message, Settings.PortPath,
                                        outcome.PortError.Reason));
    }
    if (outcome.State == EUpdateState::Idle) {
        // The workflow refused to start (no port or rate selected): there is nothing to wait for.
        ReportError("the update did not start");
        return kExitUsage;
    }
    return outcome.IsFinished() ? ExitCodeOf(outcome, StopSignal()) : kExitSuccess;
}

void CFlashSession::ReportPartDone(const CEngineNotification& notification) {
    if (const std::optional<CProgress> done = Workflow.PartDoneBy(notification)) {
        Reporter.PartDone(*done);
    }
}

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
            ReportPartDone(notification);
            Workflow.DispatchNotification(notification);
            if (Workflow.GetOutcome().IsFinished()) {
                break;  // anything after the end is not the user's business
            }
        }
        const auto now = CFlashDeadline::Clock::now();
        const EUpdateFailure gaveUp = Deadline.Check(Workflow.GetOutcome(), now);
        if (gaveUp != EUpdateFailure::None) {
            closing = Deadline.ClosingSentence(gaveUp);
            Workflow.AbandonUpdate(gaveUp);
        }
        if (View.IsProgressTimerStarted() && !Workflow.GetOutcome().IsFinished()) {
            Reporter.Progress(Workflow.ReadProgress(), now);
        }
    }
    if (!closing.empty()) {
        Log("[varnel-flash] %s\n", closing.c_str());
        View.AppendLog(closing);
    }
    return ExitCodeOf(Workflow.GetOutcome(), StopSignal());
}
