// The update workflow: what the three buttons do, how each engine notification moves the MCU
// sequence on (READ_BOOT_INFO, ERASE_FLASH, PROGRAM_FLASH, READ_CRC, RUN_APPLICATION), which
// sentences the user sees and which controls are enabled, and where the update stands
// (CUpdateOutcome). It knows no toolkit: it talks to a CWorkflowView and owns the engine it drives.
//
// Threads: every operation runs on the front end's thread (the dialog's, or the command line's
// loop). The engine's worker reaches the workflow only through the notifier given at construction,
// which must queue the notification and hand it back to this thread (CNotificationQueue does).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/notifier.h"
#include "engine/updater.h"
#include "ui/progress.h"
#include "ui/update_outcome.h"
#include "ui/workflow_view.h"

class CNotificationQueue;
class CBundle;

// What "Load FPGA files" found for each of the two files. An empty data file loads, yet there is
// nothing to stream from it: it counts as ELoadFault::EmptyFile here.
struct CFpgaLoadResult {
    CLoadResult Algo;
    CLoadResult Data;
    bool IsLoaded() const { return Algo.IsLoaded() && Data.IsLoaded(); }
};

// Whether an update first compares the device's firmware with the MCU file (READ_CRC of the
// file's span, right after READ_BOOT_INFO, before anything changes).
enum class EFirmwareCheck {
    None,           // erase and program every time
    SkipIfCurrent,  // the device holds the file: start its application without erasing
    VerifyOnly,     // compare and end: nothing that changes the device is sent
};

// A bootloader version as READ_BOOT_INFO gives it: the least one a firmware runs on.
struct CBootloaderMinimum {
    std::uint8_t Major = 0;
    std::uint8_t Minor = 0;
};

// The port an update opens, as the user chose it: a device path and a rate in bit/s. Nothing is
// no choice (a list with nothing selected); an empty path is an entry that names no device.
struct CPortChoice {
    std::optional<std::string> Path;
    std::optional<std::uint32_t> BaudRate;
};

// The ways out of a dialog.
enum class EExitRequest {
    OkCommand,      // Enter
    CancelCommand,  // Escape, the close box, Close on the window menu
};

// What a dialog does once a way out was asked for (RequestExit).
enum class EExitAction {
    Stay,          // the user said No, or the dialog is already ending
    EndAtOnce,     // Enter while no update runs: nothing was asked, nothing disconnected
    EndConfirmed,  // the confirmed exit was made: end the trace, then the dialog
};

class CUpdateWorkflow {
  public:
    // Modes of SaveRestoreButtons.
    static constexpr int kSaveButtons = 1;
    static constexpr int kRestoreButtons = 2;

    static constexpr int kDefaultBaudIndex = 6;  // 460800

    // The questions a way out asks (ExitQuestion).
    static constexpr const char* kConfirmExit = "Confirm exit?";
    static constexpr const char* kLeaveWhileRunning =
        "An update is running: leaving now leaves the device without a complete firmware. Leave "
        "anyway?";

    // The view and the notifier must outlive the workflow (the engine's worker posts to the
    // notifier until the engine is destroyed with the workflow). settings.FpgaEnabled decides
    // whether the FPGA files take part; it is clear by default.
    CUpdateWorkflow(CWorkflowView& view, CNotifier& notifier,
                    const CUpdaterSettings& settings = {});
    ~CUpdateWorkflow();
    CUpdateWorkflow(const CUpdateWorkflow&) = delete;
    CUpdateWorkflow& operator=(const CUpdateWorkflow&) = delete;

    // Sets the initial state of every control and flag. The front end fills its two lists
    // (PortListEntries, BaudListEntries with kDefaultBaudIndex selected).
    void InitControls();

    // Button handlers, each with what the user chose: the front end asks for the files (its file
    // dialog, the command line's options) before it calls, so nothing is asked in the middle of a
    // handler. Nothing (the user cancelled) loads nothing. The loads return what they found, for
    // a front end that reports more than the log box's sentence.
    // A firmware bundle (NAME.varnel) chosen there is opened and checked whole (the machine's
    // trusted keys apply): the log box says which release it is and who signed it, and its HEX
    // file (and, with the FPGA half on, its VME files) are loaded; its minimum bootloader holds
    // for the updates that follow. A refused bundle loads nothing and says why.
    CLoadResult OnLoadMcuClicked(const std::optional<std::string>& path);
    CFpgaLoadResult OnLoadFpgaClicked(const std::optional<std::string>& algoPath,
                                      const std::optional<std::string>& dataPath);
    // A port that does not open ends the update as failed (EUpdateFailure::PortNotOpened); the
    // outcome's PortError says why, for the front end to show.
    void OnUpdateClicked(const CPortChoice& port);

    // Set before "Update"; applies to every later run.
    void SetFirmwareCheck(EFirmwareCheck check) { FirmwareCheck = check; }
    // Set before "Update" (a bundle's minimum; nothing: any bootloader): a device whose
    // READ_BOOT_INFO answer is older ends the update there, before anything is erased.
    void SetBootloaderMinimum(std::optional<CBootloaderMinimum> minimum) {
        BootloaderMinimum = minimum;
    }

    // Notification handlers, one per EEngineEvent (Response, ErrorAnswer, TransmitFailure,
    // FrameSent, LinkHint, StreamEnd, FpgaRequestsStalled, PortFailed).
    void OnReceiveResponse(const CEngineNotification& notification);
    void OnReceiveError(const CEngineNotification& notification);
    void OnTransmitFailure(const CEngineNotification& notification);
    void OnTransmitSent(const CEngineNotification& notification);
    void OnLinkHint();
    void OnStreamEnd(const CEngineNotification& notification);
    void OnFpgaRequestsStalled();
    void OnPortFailed();

    // Routes one notification to its handler by its message; unknown messages are ignored.
    void DispatchNotification(const CEngineNotification& notification);
    // Waits up to `wait` for notifications, then handles everything queued, oldest first.
    // Returns how many were handled.
    std::size_t ProcessNotifications(CNotificationQueue& queue, std::chrono::milliseconds wait);

    // A front end's own limit on a wait that no device answer bounds has run out, or the user
    // interrupted the front end: a running update ends as failed for that reason
    // (ApplicationNotStarted, FpgaTimedOut, Interrupted). The engine is left as it is.
    void AbandonUpdate(EUpdateFailure reason);

    // What a way out asks before the dialog ends ("" for none). While an update runs (the
    // outcome's state, from "Update" until it succeeds or fails, FPGA serving included), every
    // way out asks kLeaveWhileRunning, whose Yes is the confirmed exit; otherwise Enter ends the
    // dialog at once and the cancel command asks kConfirmExit.
    std::string ExitQuestion(EExitRequest request) const;

    // The confirmed exit: stops the worker, closes the port and says "Device disconnected".
    // Ending the trace (CloseStandardOutput) and the front end itself is left to the caller.
    // Notifications dispatched after it are dropped: what the stopped worker had posted is no
    // one's business.
    void OnExitConfirmed();
    bool HasExited() const { return Exited; }

    // A way out, as both dialogs take it: asks ExitQuestion through askToLeave when there is one
    // and makes the confirmed exit on Yes. Once it was made, every later request stays.
    EExitAction RequestExit(EExitRequest request,
                            const std::function<bool(const std::string& question)>& askToLeave);

    // Mode kSaveButtons records the enable state of the three buttons; any other mode brings
    // them back from the record (the lists are not part of it).
    void SaveRestoreButtons(int mode);

    // Which controls are enabled now; the view hears of every change (ShowControls).
    const CControlStates& GetControls() const { return Controls; }

    // Where the update stands now, from the last command sent; the dialogs read it every 300 ms.
    CProgress ReadProgress() const;
    // The part of the update that a notification completes, at its total: the programming
    // (the answer to the last block) or a file served (its stream's end). Nothing for any other
    // notification, or once the update has ended. Asked before the notification is dispatched.
    std::optional<CProgress> PartDoneBy(const CEngineNotification& notification) const;

    // The log box's sentence for the load of one VME file (type 'a' or 'd').
    static std::string FpgaLoadSentence(char type, const CLoadResult& result);

    // The two lists' entries: COM1 .. COM9 (a port table's first entries), and the rates in
    // bit/s, kDefaultBaudIndex the one selected at first.
    static std::vector<std::string> PortListEntries();
    static std::vector<std::string> BaudListEntries();
    // The rate of entry index of BaudListEntries; nothing outside the list.
    static std::optional<std::uint32_t> BaudRateAt(int index);

    // Where the last update stands (Idle before the first "Update").
    const CUpdateOutcome& GetOutcome() const { return Outcome; }

    bool IsMcuSequenceActive() const { return McuSequenceActive; }
    bool IsDeviceConnected() const { return DeviceConnected; }

    CUpdater& GetEngine() { return Engine; }
    const CUpdater& GetEngine() const { return Engine; }

  private:
    friend struct CWorkflowProbe;  // tests set the controls up through it

    void AppendLog(const std::string& sentence) { View.AppendLog(sentence); }
    // After a load's failure sentence: why the file was refused, as the loader words it.
    void AppendRefusalReason(const CLoadResult& result);
    void EnableControl(EWorkflowControl control, bool enable);
    void DisableAllButtons();
    void ApplyUpdateEnableRule(bool afterFpgaLoad);
    // Builds the first frame of a step (it goes out as its command's row of kCommandTable says).
    // When nothing could be built, no answer will ever come: the sequence ends here with a
    // sentence and the buttons as they were before "Update".
    bool SendStep(std::uint8_t command, const char* handlerTag);

    // The outcome's moves; each tells the view. A finished update changes no more.
    void BeginUpdate();
    void EnterStep(EUpdateStep step);
    void EndUpdate(EUpdateFailure failure, std::uint8_t command = 0, std::int32_t fpgaCode = 0);
    void CountFpgaRequest();
    void MarkFirmwareCurrent();
    // The device's CRC of the file's span matched: the outcome carries the file's CRC.
    void MarkVerified();
    // What went to the device, for the outcome of an update that ends now.
    std::uint64_t BytesWrittenSoFar() const;
    // The step a command's first frame starts: its row's, but READ_CRC before any change is the
    // check.
    EUpdateStep StepOf(std::uint8_t command) const;
    // The answers to the check's READ_CRC: the device holds the file, or other firmware.
    void OnFirmwareCurrent();
    void OnFirmwareDiffers();
    // After the verification or a check that found the file: restore the buttons and start the
    // application.
    void StartApplication();
    bool IsUpdateRunning() const { return Outcome.State == EUpdateState::Running; }
    // "Load MCU File" on a bundle.
    CLoadResult LoadBundle(const std::string& path);
    // The READ_BOOT_INFO answer's version against the minimum: true when it is older, and the
    // update has ended for it.
    bool RefuseOldBootloader(std::uint8_t major, std::uint8_t minor);

    CWorkflowView& View;
    CNotifier& Notifier;
    // The bundle whose files are loaded, if any: its files live as long as it does, so it goes
    // after the engine that reads them.
    std::unique_ptr<CBundle> LoadedBundle;
    CUpdater Engine;

    CUpdateOutcome Outcome;
    bool McuSequenceActive = false;
    EFirmwareCheck FirmwareCheck = EFirmwareCheck::None;
    std::optional<CBootloaderMinimum> BootloaderMinimum;
    // The check's READ_CRC is the one in flight (its answer decides, it verifies nothing).
    bool CheckingFirmware = false;
    bool DeviceConnected = false;
    bool Exited = false;
    CControlStates Controls;
    // The three buttons as kSaveButtons found them (the lists in it are not used); none enabled
    // before the first record.
    CControlStates SavedButtons = CControlStates::AllDisabled();
};
