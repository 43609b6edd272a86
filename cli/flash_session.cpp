/*
 * Flashes one port by driving the update workflow as a user would: it fills in the file chooser
 * and the port and rate lists, then calls the click handlers. Run loads the files, starts the
 * update and then serves the engine's notifications in a loop until the workflow's outcome is
 * finished. The chooser and the lists must be set before the click that reads them. Errors found
 * before the loop go to the error stream, while a time-out's closing sentence goes to the log view
 * and the trace.
 */
#include "cli/flash_session.h"

#include "base/log.h"
#include "cli/exit_codes.h"

namespace {

CUpdaterSettings EngineSettings(const CFlashSessionSettings& settings, CMessagePresenter* presenter,
                                CFileChooser* chooser) {
    CUpdaterSettings engine;
    // The algo path alone switches FPGA serving on, here and for the deadline in the constructor,
    // so both agree.
    engine.FpgaEnabled = settings.AlgoPath.has_value();
    engine.Ports = std::vector<std::string>{settings.PortPath};  // table entry 0, shown as COM1
    engine.Presenter = presenter;
    engine.Chooser = chooser;
    engine.FixedTurnLoop = settings.FixedTurnLoop;
    return engine;
}

}  // namespace

CFlashSession::CFlashSession(const CFlashSessionSettings& settings, std::FILE* out, std::FILE* err,
                             bool drawProgressBar)
    : Settings(settings),
      Err(err),
      Bar(err, drawProgressBar),
      View(out, &Bar),
      Deadline(settings.AlgoPath.has_value(), settings.FpgaTimeout),
      Workflow(View, Queue, EngineSettings(settings, &Presenter, &Chooser)) {}

void CFlashSession::ReportError(const std::string& text) {
    // The bar is drawn on the same stream, so it is cleared before the message is printed.
    Bar.Clear();
    std::fprintf(Err, "varnel-flash: %s\n", text.c_str());
    std::fflush(Err);
}

int CFlashSession::Run() {
    Workflow.InitControls();
    // kExitSuccess from a step means go on. An update that has already succeeded when StartUpdate
    // returns still reaches ServeUntilDone, whose loop then does not run.
    if (const int code = LoadFiles(); code != kExitSuccess) {
        return code;
    }
    if (const int code = StartUpdate(); code != kExitSuccess) {
        return code;
    }
    return ServeUntilDone();
}

int CFlashSession::LoadFiles() {
    Chooser.SetPaths({Settings.HexPath});
    const CLoadResult mcu = Workflow.OnLoadMcuClicked();
    if (!mcu.IsLoaded()) {
        ReportError("MCU file " + Settings.HexPath + ": " + mcu.Describe());
        return kExitUsage;
    }
    if (FpgaFilesGiven()) {
        // Algo first, then data. Both paths are dereferenced, so the settings must carry the two
        // together.
        Chooser.SetPaths({*Settings.AlgoPath, *Settings.DataPath});
        const CFpgaLoadResult fpga = Workflow.OnLoadFpgaClicked();
        if (!fpga.IsLoaded()) {
            // Both results are looked at, so two bad files are reported in one line, joined by ";
            // ".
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
    // Entry 0 is the only port in the table EngineSettings builds.
    View.SelectEntry(EWorkflowControl::PortList, 0);
    View.SelectEntry(EWorkflowControl::BaudList, Settings.BaudIndex);
    Workflow.OnUpdateClicked();
    const CUpdateOutcome& outcome = Workflow.GetOutcome();
    // Only the message is printed here; the exit code comes from the outcome at the end.
    if (outcome.Failure == EUpdateFailure::PortNotOpened) {
        const std::vector<std::string>& messages = Presenter.GetMessages();
        const std::string message = messages.empty() ? "Unable to open COM port" : messages.back();
        ReportError(DescribePortFailure(message, Workflow.GetEngine().GetLink().LastOpenError()));
    }
    if (outcome.State == EUpdateState::Idle) {
        // The workflow refused to start (no port or rate selected): there is nothing to wait for.
        ReportError("the update did not start");
        return kExitUsage;
    }
    return outcome.IsFinished() ? ExitCodeOf(outcome) : kExitSuccess;
}

int CFlashSession::ServeUntilDone() {
    CUpdater& engine = Workflow.GetEngine();
    std::string closing;
    while (!Workflow.GetOutcome().IsFinished()) {
        // The wait is limited to one turn, so the deadline and the bar are served even when the
        // device is silent.
        Queue.WaitForNotification(kLoopTurn);
        for (const CEngineNotification& notification : Queue.TakeAll()) {
            Workflow.DispatchNotification(notification);
            if (Workflow.GetOutcome().IsFinished()) {
                break;  // anything after the end is not the user's business
            }
        }
        const auto now = CFlashDeadline::Clock::now();
        // Checked after the waiting notifications are dispatched, so one that has just arrived
        // counts before the time-out does. AbandonUpdate hands the failure to the workflow, whose
        // outcome ends the loop and gives the exit code.
        const EUpdateFailure gaveUp = Deadline.Check(Workflow.GetOutcome(), now);
        if (gaveUp != EUpdateFailure::None) {
            closing = Deadline.ClosingSentence(gaveUp);
            Workflow.AbandonUpdate(gaveUp);
        }
        // The outcome is tested again because this turn may have ended the run, and a finished run
        // draws no more progress.
        if (View.IsProgressTimerStarted() && !Workflow.GetOutcome().IsFinished()) {
            CProgressSample sample;
            sample.Command = engine.GetLastSentCommand();
            engine.GetProgress(sample.Current, sample.Total);
            sample.VmeType = engine.GetFiles().GetLastVmeType();
            Bar.Update(sample, now);
        }
    }
    Bar.Clear();
    if (!closing.empty()) {
        Log("[varnel-flash] %s\n", closing.c_str());
        View.AppendLog(closing);
    }
    return ExitCodeOf(Workflow.GetOutcome());
}
