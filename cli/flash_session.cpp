#include "cli/flash_session.h"

#include "cli/exit_codes.h"
#include "engine/log.h"

namespace {

CUpdaterSettings EngineSettings(const CFlashSessionSettings& settings, CMessagePresenter* presenter,
                                CFileChooser* chooser) {
    CUpdaterSettings engine;
    engine.FpgaEnabled = settings.AlgoPath.has_value();
    engine.Ports = std::vector<std::string>{settings.PortPath};  // table entry 0, shown as COM1
    engine.Presenter = presenter;
    engine.Chooser = chooser;
    engine.FixedTurnLoop = settings.FixedTurnLoop;
    return engine;
}

// Watches the trace while a file loads and keeps the loader's verdict on a rejected file; every
// line still goes where the trace goes.
class CLoaderVerdictWatch : public CTraceSink {
  public:
    CLoaderVerdictWatch() : Previous(SetTraceSink(this)) {}
    ~CLoaderVerdictWatch() override { SetTraceSink(Previous); }
    CLoaderVerdictWatch(const CLoaderVerdictWatch&) = delete;
    CLoaderVerdictWatch& operator=(const CLoaderVerdictWatch&) = delete;

    void Write(const char* text, std::size_t length) override {
        if (Previous != nullptr) {
            Previous->Write(text, length);
        }
        const std::string line(text, length);
        static constexpr const char kTag[] = "[LoadHexFile] ";
        if (line.rfind(kTag, 0) == 0 && line.find("rejected") != std::string::npos) {
            Verdict = line.substr(sizeof kTag - 1);
            while (!Verdict.empty() && (Verdict.back() == '\n' || Verdict.back() == '\r')) {
                Verdict.pop_back();
            }
        }
    }
    // Read after the watch has been the sink for the load (no other thread writes meanwhile).
    const std::string& GetVerdict() const { return Verdict; }

  private:
    CTraceSink* Previous;
    std::string Verdict;
};

}  // namespace

CFlashSession::CFlashSession(const CFlashSessionSettings& settings, std::FILE* out, std::FILE* err,
                             bool drawProgressBar)
    : Settings(settings),
      Err(err),
      Bar(err, drawProgressBar),
      View(out, &Bar),
      Outcome(settings.AlgoPath.has_value(), settings.FpgaTimeout),
      Workflow(View, Queue, EngineSettings(settings, &Presenter, &Chooser)) {
    View.SetSentenceObserver([this](const std::string& sentence) {
        Sentences.push_back(sentence);
        Outcome.OnSentence(sentence);
    });
}

void CFlashSession::ReportError(const std::string& text) {
    Bar.Clear();
    std::fprintf(Err, "varnel-flash: %s\n", text.c_str());
    std::fflush(Err);
}

int CFlashSession::Run() {
    Workflow.InitControls();
    if (const int code = LoadFiles(); code != kExitSuccess) {
        return code;
    }
    if (const int code = StartUpdate(); code != kExitSuccess) {
        return code;
    }
    return ServeUntilDone();
}

int CFlashSession::LoadFiles() {
    CUpdater& engine = Workflow.GetEngine();
    {
        CLoaderVerdictWatch watch;
        Chooser.SetPaths({Settings.HexPath});
        Workflow.OnLoadMcuClicked();
        if (!engine.IsMcuFileLoaded()) {
            const std::string& verdict = watch.GetVerdict();
            ReportError("MCU file " + Settings.HexPath + ": " +
                        (verdict.empty() ? "no Intel HEX records" : verdict));
            return kExitUsage;
        }
    }
    if (FpgaFilesGiven()) {
        const std::size_t before = Sentences.size();
        Chooser.SetPaths({*Settings.AlgoPath, *Settings.DataPath});
        Workflow.OnLoadFpgaClicked();
        if (!engine.AreVmeFilesLoaded()) {
            std::string reasons;
            for (std::size_t i = before; i < Sentences.size(); ++i) {
                if (Sentences[i].rfind("Error", 0) == 0) {
                    reasons += (reasons.empty() ? "" : "; ") + Sentences[i];
                }
            }
            ReportError("FPGA files: " + (reasons.empty() ? "not loaded" : reasons));
            return kExitUsage;
        }
    }
    return kExitSuccess;
}

int CFlashSession::StartUpdate() {
    View.SelectEntry(EWorkflowControl::PortList, 0);
    View.SelectEntry(EWorkflowControl::BaudList, Settings.BaudIndex);
    Workflow.OnUpdateClicked();
    CUpdater& engine = Workflow.GetEngine();
    if (!engine.IsPortOpen()) {
        const std::vector<std::string>& messages = Presenter.GetMessages();
        const std::string message = messages.empty() ? "Unable to open COM port" : messages.back();
        ReportError(DescribePortFailure(message, engine.GetLink().LastOpenError()));
        return kExitPortFailed;
    }
    return Outcome.IsFinished() ? Outcome.ExitCode() : kExitSuccess;
}

int CFlashSession::ServeUntilDone() {
    CUpdater& engine = Workflow.GetEngine();
    while (!Outcome.IsFinished()) {
        const bool lastFrameAwaited = Outcome.State() == EFlashState::Verified && !FpgaFilesGiven();
        Queue.WaitForNotification(lastFrameAwaited ? kLastFrameTurn : kLoopTurn);
        for (const CEngineNotification& notification : Queue.TakeAll()) {
            Workflow.DispatchNotification(notification);
            Outcome.OnNotification(notification, CFlashOutcome::Clock::now());
            if (Outcome.IsFinished()) {
                break;  // anything after the end is not the user's business
            }
        }
        const auto now = CFlashOutcome::Clock::now();
        Outcome.OnEngineState(engine.GetLastSentCommand(), engine.IsTransmitPending(), now);
        if (View.IsProgressTimerStarted() && !Outcome.IsFinished()) {
            CProgressSample sample;
            sample.Command = engine.GetLastSentCommand();
            engine.GetProgress(sample.Current, sample.Total);
            sample.VmeType = engine.GetFiles().GetLastVmeType();
            Bar.Update(sample, now);
        }
    }
    Bar.Clear();
    if (!Outcome.ClosingSentence().empty()) {
        Log("[varnel-flash] %s\n", Outcome.ClosingSentence().c_str());
        View.AppendLog(Outcome.ClosingSentence());
    }
    return Outcome.ExitCode();
}
