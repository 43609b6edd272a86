// One run of varnel-flash against a port: loads the files and presses "Update" as a user would in
// the dialog, then turns the engine's notifications over to the workflow until the run ends, and
// tells how it ended as an exit code and a CPortResult. What happens on the way goes to a
// reporter (text or JSON lines).
//
//   CFlashSession session(settings, stdout, stderr, CProgressBar::StandardErrorIsTerminal());
//   return session.Run();
//
// When the update ends, however it ends, the engine stops its worker and closes the port, the
// port's trace is written out, and only then is the result told: nothing reaches the device after
// it. A stop request (Ctrl-C, SIGTERM) ends the update as interrupted on the loop's next turn.
// Several sessions may run at once, each on its own thread with its own reporter and trace.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/console_view.h"
#include "cli/exit_policy.h"
#include "cli/interruption.h"
#include "cli/port_failure.h"
#include "cli/progress_bar.h"
#include "cli/run_reporter.h"
#include "cli/trace_output.h"
#include "ui/notification_queue.h"
#include "ui/workflow.h"

struct CFlashSessionSettings {
    std::string PortPath;
    int BaudIndex = CUpdateWorkflow::kDefaultBaudIndex;
    std::string HexPath;
    std::optional<std::string> AlgoPath;  // with DataPath: the FPGA half takes part
    std::optional<std::string> DataPath;
    std::chrono::milliseconds FpgaTimeout{30000};
    bool FixedTurnLoop = false;  // the engine's fixed-turn loop (measurements only)
    EFirmwareCheck Check = EFirmwareCheck::None;
    std::string PortLabel;  // the port's name in the result; PortPath when empty
    // The port's trace, if any: this thread and the engine's worker write to it, and the session
    // ends it before it tells the result. A trace that could not be written whole is told as a
    // problem of the run; the exit code stays the update's.
    CTraceFile* Trace = nullptr;
    // Read on every turn of the loop: once it holds a signal, the update ends as interrupted.
    const CStopRequest* Stop = nullptr;
    // Called right before the port is opened: a text ends the run there (the port not opened,
    // exit code 3, the result refused as "identity-changed"). For a port chosen by its identity.
    std::function<std::string()> CheckBeforeOpen;
    // Called on every turn of the loop: true ends the update at once as "port-failed" (the
    // port's device is gone from the system: a unit unplugged).
    std::function<bool()> PortGone;
};

class CFlashSession {
  public:
    // How often the loop checks its time limits and the progress when no notification arrives.
    static constexpr std::chrono::milliseconds kLoopTurn{50};

    // Reports through reporter, which must outlive the session.
    CFlashSession(const CFlashSessionSettings& settings, CRunReporter& reporter);
    // Reports as text: sentences on out, problems on err, and a progress bar on err when
    // drawProgressBar.
    CFlashSession(const CFlashSessionSettings& settings, std::FILE* out, std::FILE* err,
                  bool drawProgressBar);
    ~CFlashSession();
    CFlashSession(const CFlashSession&) = delete;
    CFlashSession& operator=(const CFlashSession&) = delete;

    // Runs the whole update; returns the exit code (see cli/exit_codes.h).
    int Run();
    // How the update stands (after Run: how it ended).
    const CUpdateOutcome& GetOutcome() const { return Workflow.GetOutcome(); }
    // How the run ended (after Run).
    const CPortResult& GetResult() const { return Result; }

  private:
    struct COwnedText;
    CFlashSession(const CFlashSessionSettings& settings, std::unique_ptr<COwnedText> owned);

    int RunSteps();
    bool FpgaFilesGiven() const { return Settings.AlgoPath.has_value(); }
    int StopSignal() const { return Settings.Stop != nullptr ? Settings.Stop->Signal() : 0; }
    int LoadFiles();
    int StartUpdate();
    int ServeUntilDone();
    // The programming, or a file served, is done whole: its last reading, at its total.
    void ReportPartDone(const CEngineNotification& notification);
    // Stops the worker and closes the port.
    void DisconnectDevice();
    void EndTrace();
    void ReportError(const std::string& text);

    std::unique_ptr<COwnedText> OwnedText;  // the text reporter of the second constructor
    const CFlashSessionSettings Settings;
    CRunReporter& Reporter;
    CPortResult Result;
    CConsoleView View;
    CNotificationQueue Queue;
    CFlashDeadline Deadline;
    CUpdateWorkflow Workflow;  // last: its engine stops before the rest goes
};
