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
    Result.HexFile = Settings.Job.HexPath;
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
    Result.BytesWritten = BytesWritten();
    Result.VerifiedCrc = VerifiedCrc();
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

std::uint64_t CFlashSession::BytesWritten() {
    const CUpdateOutcome& outcome = Workflow.GetOutcome();
    // The image was erased and programmed whole once the run went past programming.
    const bool programmed =
        !outcome.FirmwareCurrent && (outcome.Step == EUpdateStep::Verifying ||
                                     outcome.Step == EUpdateStep::StartingApplication ||
                                     outcome.Step == EUpdateStep::ServingFpga);
    std::uint64_t bytes = 0;
    CImageFiles& files = Workflow.GetEngine().GetFiles();
    if (programmed) {
        std::uint32_t start = 0;
        std::uint32_t length = 0;
        std::uint16_t crc = 0;
        files.GetImageCrc(start, length, crc);
        bytes += length;
    }
    // The application took both files whole when it reported the end; otherwise count what went
    // out in full chunks.
    const bool fpgaDone =
        outcome.State == EUpdateState::Succeeded && outcome.Step == EUpdateStep::ServingFpga;
    bytes +=
        static_cast<std::uint64_t>(fpgaDone ? files.GetAlgoSize() : files.GetAlgoBytesServed());
    bytes +=
        static_cast<std::uint64_t>(fpgaDone ? files.GetDataSize() : files.GetDataBytesServed());
    return bytes;
}

std::optional<std::uint16_t> CFlashSession::VerifiedCrc() {
    const CUpdateOutcome& outcome = Workflow.GetOutcome();
    // The application is started only once the device's CRC of the image matched the file's.
    const bool shown = outcome.FirmwareCurrent ||
                       outcome.Step == EUpdateStep::StartingApplication ||
                       outcome.Step == EUpdateStep::ServingFpga;
    if (!shown) {
        return std::nullopt;
    }
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    Workflow.GetEngine().GetFiles().GetImageCrc(start, length, crc);
    return crc;
}

int CFlashSession::RunSteps() {
    Workflow.InitControls();
    Workflow.SetFirmwareCheck(Settings.Job.Check);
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
    const CUpdateOutcome& outcome = Workflow.GetOutcome();
    if (notification.Event != EEngineEvent::Response || outcome.State != EUpdateState::Running) {
        return;
    }
    CImageFiles& files = Workflow.GetEngine().GetFiles();
    CProgress done;
    if (notification.Code == PROGRAM_FLASH && outcome.Step == EUpdateStep::Programming) {
        // Sent after the answer to the last block.
        done.Step = EProgressStep::Programming;
        done.Unit = EProgressUnit::Records;
        done.Total = static_cast<std::int64_t>(files.GetHexLineCount());
    } else if (notification.Code == STREAM_DATA_COMPLETE ||
               notification.Code == STREAM_ALGO_COMPLETE) {
        // The file's last chunk went out; a short one is not counted as served.
        const bool data = notification.Code == STREAM_DATA_COMPLETE;
        done.Step = EProgressStep::ServingFpga;
        done.Unit = EProgressUnit::Bytes;
        done.File = data ? EProgressFile::Data : EProgressFile::Algo;
        done.Total = static_cast<std::int64_t>(data ? files.GetDataSize() : files.GetAlgoSize());
    } else {
        return;
    }
    done.Done = done.Total;
    Reporter.PartDone(done);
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
