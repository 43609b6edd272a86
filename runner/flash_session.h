// One update against a port: loads the job's files and presses "Update" as a user would in the
// dialog, then turns the engine's notifications over to the workflow until the update ends, and
// tells how it ended as an exit code and the run's part of a CUnitRecord. What happens on the way
// goes to a reporter (text or JSON lines, or a caller's own).
//
//   CFlashSession session(settings, reporter);
//   return session.Run();
//
// When the update ends, however it ends, the engine stops its worker and closes the port, the
// port's trace is written out, and only then is the result told: nothing reaches the device after
// it. A stop request (Ctrl-C, SIGTERM) ends the update as interrupted on the loop's next turn.
// Several sessions may run at once, each on its own thread with its own reporter and trace.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/stop_request.h"
#include "runner/console_view.h"
#include "runner/exit_policy.h"
#include "runner/run_reporter.h"
#include "runner/stamp_values.h"
#include "runner/trace_output.h"
#include "runner/unit_job.h"
#include "runner/unit_record.h"
#include "ui/notification_queue.h"
#include "ui/workflow.h"

struct CFlashSessionSettings {
    CUnitJob Job;
    std::string PortPath;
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
    // What a stamp's program is told of the unit; the stamps' values if the caller took them.
    CStampUnit StampUnit;
    std::optional<CStampTake> Stamps;
};

// Whether the job's files load, checked as a unit's run loads them, with nothing sent: "" when
// they do, else the reason a unit would end with ("MCU file fw.hex: line 3: ...").
std::string RefusedJobFiles(const CUnitJob& job);

class CFlashSession {
  public:
    // How often the loop checks its time limits and the progress when no notification arrives.
    static constexpr std::chrono::milliseconds kLoopTurn{50};

    // Reports through reporter, which must outlive the session.
    CFlashSession(const CFlashSessionSettings& settings, CRunReporter& reporter);
    ~CFlashSession();
    CFlashSession(const CFlashSession&) = delete;
    CFlashSession& operator=(const CFlashSession&) = delete;

    // Runs the whole update; returns the exit code (see runner/exit_codes.h).
    int Run();
    // Loads the job's files as Run does, and nothing more (no port is opened): "" when they
    // load, else what Run would end with (exit code 2).
    std::string CheckFiles();
    // How the update stands (after Run: how it ended).
    const CUpdateOutcome& GetOutcome() const { return Workflow.GetOutcome(); }
    // How the run ended (after Run): the record's run part (not the adapter, the selector or the
    // time it ended, which the unit runner adds).
    const CUnitRecord& GetResult() const { return Result; }

  private:
    int RunSteps();
    bool FpgaFilesGiven() const { return Settings.Job.FpgaFilesGiven(); }
    int StopSignal() const { return Settings.Stop != nullptr ? Settings.Stop->Signal() : 0; }
    // Takes the stamps' values (unless given) and hands their bytes to the engine, before the
    // files are loaded: the image and its records carry them.
    int TakeStamps();
    int LoadFiles();
    int StartUpdate();
    int ServeUntilDone();
    // The programming, or a file served, is done whole: its last reading, at its total.
    void ReportPartDone(const CEngineNotification& notification);
    // Stops the worker and closes the port.
    void DisconnectDevice();
    void EndTrace();
    void ReportError(const std::string& text);

    const CFlashSessionSettings Settings;
    CRunReporter& Reporter;
    CUnitRecord Result;
    CConsoleView View;
    CNotificationQueue Queue;
    CFlashDeadline Deadline;
    CUpdateWorkflow Workflow;  // last: its engine stops before the rest goes
};
