/*
 * Drives a device update as a state machine fed by engine notifications. OnUpdateClicked opens the
 * port and sends READ_BOOT_INFO; the answers, passed in through DispatchNotification, send the
 * next command: an optional READ_CRC check, ERASE_FLASH, PROGRAM_FLASH, READ_CRC, RUN_APPLICATION,
 * then the FPGA requests if that half is enabled. Outcome holds the state of the run and goes to
 * the view as it changes, until EndUpdate closes it. McuSequenceActive gates the follow-up
 * commands, CheckingFirmware tells the two uses of READ_CRC apart, and SavedButtons keeps the
 * button states to put back afterwards.
 */
#include "ui/workflow.h"

#include <utility>

#include "base/log.h"
#include "bundle/bundle.h"
#include "serial/port_table.h"
#include "ui/bundle_load.h"
#include "ui/notification_queue.h"
#include "ui/sentence_format.h"

namespace {

constexpr const char* kNoResponse = "No response from the device. Operation failed";
// The step's frame could not be built (for PROGRAM_FLASH: the HEX file yields no record).
constexpr const char* kStepNotSent = "Unable to send the next command. Operation failed";
constexpr const char* kNoPortSelected = "No serial port selected";
constexpr const char* kFpgaStalled =
    "The device repeats FPGA data requests that make no progress. Operation failed";
constexpr const char* kNoBaudSelected = "No baud rate selected";
// The port hung up or failed: "Serial port lost (hung up). Operation failed".
std::string PortLostSentence(const std::string& reason) {
    return "Serial port lost (" + reason + "). Operation failed";
}

// The check before any change.
constexpr const char* kCheckingFirmware = "Comparing the MCU firmware with the file...";
constexpr const char* kFirmwareMatches = "MCU firmware matches the file";
constexpr const char* kFirmwareCurrent =
    "MCU firmware already current, erase and programming skipped";
constexpr const char* kFirmwareDiffers = "MCU firmware differs from the file";
constexpr const char* kFirmwareDiffersUpdating = "MCU firmware differs from the file, updating";

constexpr int kVisiblePorts = 9;  // COM1 .. COM9

// Notification data bytes are the device's bytes; the sentences show them as signed numbers.
std::int32_t SignedByte(std::uint8_t byte) {
    // 0xFE becomes -2, while 0x7F stays 127.
    return static_cast<std::int8_t>(byte);
}

// The trace prints a signed byte as "0x%x" after widening it with its sign (0xFE -> fffffffe).
unsigned int SignWidenedHex(std::uint8_t byte) {
    // The cast to int8_t has to come first: widening the unsigned byte directly would print fe.
    return static_cast<unsigned int>(static_cast<std::int32_t>(static_cast<std::int8_t>(byte)));
}

}  // namespace

CUpdateWorkflow::CUpdateWorkflow(CWorkflowView& view, CNotifier& notifier,
                                 const CUpdaterSettings& settings)
    : View(view), Notifier(notifier), Engine(settings) {}

std::vector<std::string> CUpdateWorkflow::PortListEntries() {
    std::vector<std::string> entries;
    for (int i = 0; i < kVisiblePorts; ++i) {
        entries.push_back("COM" + std::to_string(i + 1));
    }
    return entries;
}

// The entries keep the order of kStandardBaudRates, so a position in this list is the index
// BaudRateAt expects.
std::vector<std::string> CUpdateWorkflow::BaudListEntries() {
    std::vector<std::string> entries;
    for (std::uint32_t rate : kStandardBaudRates) {
        entries.push_back(std::to_string(rate));
    }
    return entries;
}

std::optional<std::uint32_t> CUpdateWorkflow::BaudRateAt(int index) {
    // An index outside the table, negative ones included, gives nothing rather than some default
    // rate.
    if (index < 0 || static_cast<std::size_t>(index) >= kStandardBaudRates.size()) {
        return std::nullopt;
    }
    return kStandardBaudRates[static_cast<std::size_t>(index)];
}

// Update stays off after this until ApplyUpdateEnableRule finds the needed files loaded. That rule
// also requires DeviceConnected to be false, which is why the flag is cleared here with the
// buttons.
void CUpdateWorkflow::InitControls() {
    McuSequenceActive = false;
    DisableAllButtons();
    EnableControl(EWorkflowControl::LoadMcuButton, true);
    if (Engine.IsFpgaEnabled()) {
        EnableControl(EWorkflowControl::LoadFpgaButton, true);
    }
    DeviceConnected = false;
    EnableControl(EWorkflowControl::BaudList, false);
    EnableControl(EWorkflowControl::PortList, true);
}

void CUpdateWorkflow::EnableControl(EWorkflowControl control, bool enable) {
    // A call that changes nothing does not reach the view, so callers can set a control without
    // testing its state first. The view receives the whole control set, already updated.
    if (Controls.IsEnabled(control) == enable) {
        return;
    }
    Controls.Set(control, enable);
    View.ShowControls(Controls);
}

void CUpdateWorkflow::DisableAllButtons() {
    EnableControl(EWorkflowControl::LoadMcuButton, false);
    EnableControl(EWorkflowControl::LoadFpgaButton, false);
    EnableControl(EWorkflowControl::UpdateButton, false);
}

// There is one saved set: a new save overwrites the last one. A restore does not use it up, so
// restoring twice, as when StartApplication restores and SendStep then fails, gives the same
// buttons. A mode other than kSaveButtons restores.
void CUpdateWorkflow::SaveRestoreButtons(int mode) {
    static constexpr EWorkflowControl kButtons[] = {EWorkflowControl::LoadMcuButton,
                                                    EWorkflowControl::LoadFpgaButton,
                                                    EWorkflowControl::UpdateButton};
    for (EWorkflowControl button : kButtons) {
        if (mode == kSaveButtons) {
            SavedButtons.Set(button, Controls.IsEnabled(button));
        } else {
            EnableControl(button, SavedButtons.IsEnabled(button));
        }
    }
}

// "Update" is only ever enabled here, never disabled: a failed load keeps its state.
void CUpdateWorkflow::ApplyUpdateEnableRule(bool afterFpgaLoad) {
    // FPGA files loaded first leave Update as it is; the MCU load that follows runs this rule
    // again and enables it.
    if (DeviceConnected || !Engine.IsMcuFileLoaded()) {
        return;
    }
    // After an MCU load the VME files matter only with the FPGA half enabled; after an FPGA
    // load they always do.
    const bool vmeFilesNeeded = afterFpgaLoad || Engine.IsFpgaEnabled();
    if (vmeFilesNeeded && !Engine.AreVmeFilesLoaded()) {
        return;
    }
    EnableControl(EWorkflowControl::UpdateButton, true);
}

CUpdateWorkflow::~CUpdateWorkflow() = default;

CLoadResult CUpdateWorkflow::OnLoadMcuClicked(const std::optional<std::string>& path) {
    // A bundle is handed over whole to LoadBundle; the steps below are for a plain HEX file.
    if (path && IsBundlePath(*path)) {
        return LoadBundle(*path);
    }
    SaveRestoreButtons(kSaveButtons);
    const CLoadResult result = Engine.LoadHexFile_FW(path);
    AppendLog(result.IsLoaded() ? "MCU file loaded successfully" : "MCU file loading failed");
    AppendRefusalReason(result);
    // The loaded flag is set before the rule runs, because ApplyUpdateEnableRule reads it through
    // IsMcuFileLoaded. A failed load clears the flag but leaves the Update button alone.
    Engine.SetMcuFileLoaded(result.IsLoaded() ? 1 : 0);
    ApplyUpdateEnableRule(false);
    return result;
}

void CUpdateWorkflow::AppendRefusalReason(const CLoadResult& result) {
    // A cancelled choice refused nothing.
    if (!result.IsLoaded() && result.Fault != ELoadFault::NothingChosen) {
        AppendLog(result.Describe());
    }
}

std::string CUpdateWorkflow::FpgaLoadSentence(char type, const CLoadResult& result) {
    // A type other than FILE_ALGO_FPGA is worded as the data file, the one whose sentence tells an
    // empty file from other faults.
    if (type == FILE_ALGO_FPGA) {
        return result.IsLoaded()
                   ? FormatSentence("FPGA algo file loaded successfully, size %1!d! bytes",
                                    {result.Count})
                   : "Error in reading FPGA algo file";
    }
    if (result.IsLoaded()) {
        return FormatSentence("FPGA data file loaded successfully, size %1!d! bytes",
                              {result.Count});
    }
    return result.Fault == ELoadFault::EmptyFile ? "Error in reading FPGA data file, file empty"
                                                 : "Error in reading FPGA data file";
}

// The data file is tried even when the algo file failed, so the log has a sentence for both. The
// pair then counts as loaded or not through the combined result.
CFpgaLoadResult CUpdateWorkflow::OnLoadFpgaClicked(const std::optional<std::string>& algoPath,
                                                   const std::optional<std::string>& dataPath) {
    SaveRestoreButtons(kSaveButtons);

    CFpgaLoadResult result;
    result.Algo = Engine.LoadHexFile_FPGA(FILE_ALGO_FPGA, algoPath);
    AppendLog(FpgaLoadSentence(FILE_ALGO_FPGA, result.Algo));
    AppendRefusalReason(result.Algo);
    result.Data = Engine.LoadHexFile_FPGA(FILE_DATA_FPGA, dataPath);
    // The engine can load a data file without fault and report a Count of 0. The fault is put in
    // before FpgaLoadSentence runs, since that sentence is chosen by the fault, and before the
    // combined result is read for SetVmeFilesLoaded.
    const bool emptyData = result.Data.IsLoaded() && result.Data.Count == 0;
    if (emptyData) {
        result.Data.Fault = ELoadFault::EmptyFile;
    }
    AppendLog(FpgaLoadSentence(FILE_DATA_FPGA, result.Data));
    if (!emptyData) {  // that sentence says "file empty" itself
        AppendRefusalReason(result.Data);
    }

    Engine.SetVmeFilesLoaded(result.IsLoaded() ? 1 : 0);
    ApplyUpdateEnableRule(true);
    return result;
}

void CUpdateWorkflow::OnUpdateClicked(const CPortChoice& port) {
    // A list with nothing selected: nothing else changes; the user picks an entry and presses
    // again.
    if (!port.Path) {
        AppendLog(kNoPortSelected);
        return;
    }
    if (!port.BaudRate) {
        AppendLog(kNoBaudSelected);
        return;
    }

    // Begun after the two checks, so a click without a port or a rate leaves the outcome of the
    // previous run in place.
    BeginUpdate();
    // A run that ended inside the check can leave this true. If no check is chosen this time, the
    // READ_CRC after programming would then be taken for the check before it.
    CheckingFirmware = false;
    // The old worker must be gone before the port is touched.
    Engine.StopWorker();
    if (Engine.IsPortOpen()) {
        Engine.ClosePort();
    }
    if (CPortOpenError error = Engine.OpenPort(*port.Path, *port.BaudRate); error.IsError()) {
        // Stored before EndUpdate, which hands the outcome to the view. The buttons need no
        // restore here, as they have not been disabled yet.
        Outcome.PortError = std::move(error);
        EndUpdate(EUpdateFailure::PortNotOpened);
        return;
    }
    OnLinkHint();  // a slow adapter timer is said before the update
    Engine.StartWorker(&Notifier);
    Engine.SetProtocolMode(PROTOCOL_MODE_BOOTLOADER);
    // SendCommand is called directly because the buttons are not saved yet: the failure path of
    // SendStep would restore an older set.
    if (!Engine.SendCommand(READ_BOOT_INFO)) {
        Log("[OnUpdateClicked] SendCommand cmd %d KO\n", READ_BOOT_INFO);
        AppendLog(kStepNotSent);
        EndUpdate(EUpdateFailure::StepNotSent, READ_BOOT_INFO);
        return;
    }
    EnterStep(EUpdateStep::Connecting);
    AppendLog("Sending bootloader info request");
    View.StartProgressTimer();
    AppendLog("Attempt to open connection");
    // Saved before they are disabled; the other way round, the restore at the end of the run would
    // bring back three disabled buttons.
    SaveRestoreButtons(kSaveButtons);
    DisableAllButtons();
}

// Sends one command of the sequence. On failure it has already written the log line, restored the
// buttons and ended the update, so callers do no clean-up and use the result just to decide on
// their own log line.
bool CUpdateWorkflow::SendStep(std::uint8_t command, const char* handlerTag) {
    if (command == READ_CRC) {
        // The check before any change compares in parts; the verification after programming
        // once over the span.
        Engine.SetCrcComparison(CheckingFirmware ? ECrcComparison::InParts
                                                 : ECrcComparison::WholeSpan);
    }
    if (Engine.SendCommand(command)) {
        // The step moves on after the engine has accepted the command. If PROGRAM_FLASH cannot be
        // sent after the erase, Outcome.Step still names the erase while FailedCommand names
        // PROGRAM_FLASH.
        EnterStep(StepOf(command));
        return true;
    }
    Log("[%s] SendCommand cmd %d KO\n", handlerTag, command);
    McuSequenceActive = false;
    AppendLog(kStepNotSent);
    SaveRestoreButtons(kRestoreButtons);
    EndUpdate(EUpdateFailure::StepNotSent, command);
    return false;
}

// READ_CRC stands for two steps but its table row holds one, so the flag is asked before the
// table. A command without a row gives None.
EUpdateStep CUpdateWorkflow::StepOf(std::uint8_t command) const {
    if (command == READ_CRC && CheckingFirmware) {
        return EUpdateStep::CheckingFirmware;
    }
    const CCommandRow* row = CommandRowOf(command);
    return row != nullptr ? row->Step : EUpdateStep::None;
}

void CUpdateWorkflow::BeginUpdate() {
    // The whole outcome is replaced, so a port error, request count or verified CRC of an earlier
    // run cannot show up in this one.
    Outcome = CUpdateOutcome();
    Outcome.State = EUpdateState::Running;
    Outcome.Step = EUpdateStep::OpeningPort;
    View.OnOutcomeChanged(Outcome);
}

void CUpdateWorkflow::EnterStep(EUpdateStep step) {
    // A step sent after the run has ended does not reopen it, and entering the current step again
    // is not reported a second time.
    if (!IsUpdateRunning() || Outcome.Step == step) {
        return;
    }
    Outcome.Step = step;
    View.OnOutcomeChanged(Outcome);
}

// The first end wins. If SendStep has ended the run with StepNotSent, a later OnTransmitFailure
// finds it no longer running and its NoResponse is dropped.
void CUpdateWorkflow::EndUpdate(EUpdateFailure failure, std::uint8_t command,
                                std::int32_t fpgaCode) {
    if (!IsUpdateRunning()) {
        return;
    }
    Outcome.State =
        failure == EUpdateFailure::None ? EUpdateState::Succeeded : EUpdateState::Failed;
    Outcome.Failure = failure;
    Outcome.FailedCommand = command;
    Outcome.FpgaErrorCode = fpgaCode;
    // Computed after State is set, because BytesWrittenSoFar reads State to decide whether the
    // FPGA files count as taken whole.
    Outcome.BytesWritten = BytesWrittenSoFar();
    View.OnOutcomeChanged(Outcome);
}

// Take an image of 4000 bytes, an algo file of 300 and a data file of 5000. Success in ServingFpga
// gives 9300. A failure there after 2048 data bytes and no algo bytes gives 4000 + 0 + 2048 =
// 6048, or 2048 if the firmware was already current. A failure during programming counts nothing
// for the image, even if part of it was written.
std::uint64_t CUpdateWorkflow::BytesWrittenSoFar() const {
    const CFileFigures files = Engine.GetFileFigures();
    // The image was erased and programmed whole once the run went past programming.
    const bool programmed =
        !Outcome.FirmwareCurrent && (Outcome.Step == EUpdateStep::Verifying ||
                                     Outcome.Step == EUpdateStep::StartingApplication ||
                                     Outcome.Step == EUpdateStep::ServingFpga);
    std::uint64_t bytes = programmed ? files.Image.Length : 0;
    // The application took both files whole when it reported the end; otherwise count what went
    // out in full chunks.
    const bool fpgaDone =
        Outcome.State == EUpdateState::Succeeded && Outcome.Step == EUpdateStep::ServingFpga;
    bytes += static_cast<std::uint64_t>(fpgaDone ? files.AlgoSize : files.AlgoBytesServed);
    bytes += static_cast<std::uint64_t>(fpgaDone ? files.DataSize : files.DataBytesServed);
    return bytes;
}

// Called for requests the engine answered and for those it could not, so the figure is what the
// device asked, not what it got. Requests outside a run are not counted.
void CUpdateWorkflow::CountFpgaRequest() {
    if (!IsUpdateRunning()) {
        return;
    }
    ++Outcome.FpgaRequests;
    View.OnOutcomeChanged(Outcome);
}

void CUpdateWorkflow::MarkFirmwareCurrent() {
    if (!IsUpdateRunning()) {
        return;
    }
    // This flag also keeps BytesWrittenSoFar from counting an image that was not programmed in
    // this run.
    Outcome.FirmwareCurrent = true;
    MarkVerified();
    View.OnOutcomeChanged(Outcome);
}

void CUpdateWorkflow::MarkVerified() {
    if (IsUpdateRunning()) {
        // The CRC recorded is that of the file, which the device has just confirmed. The view is
        // not told from here; callers report it or leave it to the next change.
        Outcome.VerifiedCrc = Engine.GetFileFigures().Image.Crc;
    }
}

// Last part of the MCU sequence, reached after verification or straight from a check that found
// the firmware current. The sequence flag goes down first, so a late ERASE_FLASH or PROGRAM_FLASH
// answer sends nothing more.
void CUpdateWorkflow::StartApplication() {
    McuSequenceActive = false;
    SaveRestoreButtons(kRestoreButtons);
    // The run does not wait for an answer to this command: OnTransmitSent takes it further once
    // the frame has gone out.
    SendStep(RUN_APPLICATION, "OnReceiveResponse");
    if (Engine.IsFpgaEnabled()) {
        AppendLog("Streaming FPGA data file...");
    }
}

// The check before any change found the device equal to the file. With VerifyOnly that is the
// whole run and RUN_APPLICATION is not sent; otherwise erase and programming are skipped and the
// application is started.
void CUpdateWorkflow::OnFirmwareCurrent() {
    CheckingFirmware = false;
    MarkFirmwareCurrent();
    if (FirmwareCheck == EFirmwareCheck::VerifyOnly) {
        AppendLog(kFirmwareMatches);
        McuSequenceActive = false;
        SaveRestoreButtons(kRestoreButtons);
        EndUpdate(EUpdateFailure::None);
        return;
    }
    AppendLog(kFirmwareCurrent);
    StartApplication();
}

void CUpdateWorkflow::OnFirmwareDiffers() {
    // Cleared before ERASE_FLASH is sent, so the READ_CRC that follows programming is treated as
    // the verification and compares the whole span.
    CheckingFirmware = false;
    if (FirmwareCheck == EFirmwareCheck::VerifyOnly) {
        AppendLog(kFirmwareDiffers);
        McuSequenceActive = false;
        SaveRestoreButtons(kRestoreButtons);
        // A difference is a failure for VerifyOnly alone; in an updating run the same answer leads
        // on to the erase.
        EndUpdate(EUpdateFailure::FirmwareDiffers);
        return;
    }
    AppendLog(kFirmwareDiffersUpdating);
    if (McuSequenceActive) {
        SendStep(ERASE_FLASH, "OnReceiveError");
    }
}

// Closes the outcome and nothing else: the worker, the port and the buttons stay as they are. With
// a failure as the reason, OnReceiveResponse then ignores late bootloader answers.
void CUpdateWorkflow::AbandonUpdate(EUpdateFailure reason) {
    EndUpdate(reason);
}

bool CUpdateWorkflow::RefuseOldBootloader(std::uint8_t major, std::uint8_t minor) {
    // Pairs compare the major number first and the minor one on a tie. With a minimum of 1.4, 1.3
    // is refused while 1.4, 1.10 and 2.0 pass. Without a minimum no version is refused.
    if (!BootloaderMinimum ||
        std::pair(major, minor) >= std::pair(BootloaderMinimum->Major, BootloaderMinimum->Minor)) {
        return false;
    }
    Log("[OnReceiveResponse] bootloader %d.%d older than %d.%d\n", major, minor,
        BootloaderMinimum->Major, BootloaderMinimum->Minor);
    AppendLog(
        FormatSentence("Bootloader firmware version %1!d!.%2!d! is too old for this "
                       "firmware, which needs %3!d!.%4!d! or later. Operation failed",
                       {major, minor, BootloaderMinimum->Major, BootloaderMinimum->Minor}));
    McuSequenceActive = false;
    SaveRestoreButtons(kRestoreButtons);
    EndUpdate(EUpdateFailure::BootloaderTooOld, READ_BOOT_INFO);
    return true;
}

void CUpdateWorkflow::OnReceiveResponse(const CEngineNotification& notification) {
    static constexpr const char* kTag = "OnReceiveResponse";
    // The test below covers bootloader commands alone; codes of another mode or without a table
    // row still reach the switch after a failed update.
    const CCommandRow* row = CommandRowOf(notification.Code);
    if (row != nullptr && row->Mode == PROTOCOL_MODE_BOOTLOADER &&
        Outcome.State == EUpdateState::Failed) {
        // An answer of the bootloader to a step of an update reported failed (a late answer after
        // "No response from the device"): it must not start the next step of that sequence.
        Log("[OnReceiveResponse] <--- %d after the update failed, ignored\n",
            static_cast<std::int32_t>(notification.Code));
        return;
    }
    switch (notification.Code) {
        case READ_BOOT_INFO:
            Log("[OnReceiveResponse] <--- READ_BOOT_INFO\n");
            if (!DeviceConnected) {
                AppendLog("Device connected");
            }
            AppendLog(FormatSentence(
                "Bootloader firmware version %1!d!.%2!d!",
                {SignedByte(notification.Data[0]), SignedByte(notification.Data[1])}));
            DeviceConnected = true;
            EnableControl(EWorkflowControl::BaudList, false);
            EnableControl(EWorkflowControl::PortList, false);
            // Asked before the sequence flag is set and before a command that changes the flash is
            // sent, so a refused device keeps its firmware. The bytes go in unsigned, unlike in
            // the sentence above.
            if (RefuseOldBootloader(notification.Data[0], notification.Data[1])) {
                break;
            }
            McuSequenceActive = true;
            if (FirmwareCheck != EFirmwareCheck::None) {
                // READ_CRC of the file's span first: it changes nothing on the device.
                CheckingFirmware = true;
                // CheckingFirmware must be true by now: SendStep reads it to choose the comparison
                // in parts, and StepOf to name the step.
                if (SendStep(READ_CRC, kTag)) {
                    AppendLog(kCheckingFirmware);
                }
            } else {
                SendStep(ERASE_FLASH, kTag);
            }
            break;
        case ERASE_FLASH:
            Log("[OnReceiveResponse] <--- ERASE_FLASH\n");
            AppendLog("MCU erased");
            // With the sequence stopped, for example by OnTransmitFailure, the answer is logged
            // but starts nothing. The second sentence appears only if the command was accepted.
            if (McuSequenceActive && SendStep(PROGRAM_FLASH, kTag)) {
                AppendLog("Programming MCU in progress...");
            }
            break;
        case PROGRAM_FLASH:
            Log("[OnReceiveResponse] <--- PROGRAM_FLASH\n");
            AppendLog("Programming MCU completed");
            if (McuSequenceActive) {
                SendStep(READ_CRC, kTag);
            }
            break;
        case READ_CRC:
            Log("[OnReceiveResponse] <--- READ_CRC\n");
            // The same answer has two meanings: before the erase it says no update is needed,
            // after programming it says the update took.
            if (CheckingFirmware) {
                OnFirmwareCurrent();
                break;
            }
            AppendLog("MCU verification successfull");
            MarkVerified();  // the outcome hears of it with the next step
            StartApplication();
            break;
        case COMPLETE_DATA_FPGA:
            Log("[OnReceiveResponse] <--- COMPLETE_DATA_FPGA\n");
            AppendLog("FPGA programming completed");
            SaveRestoreButtons(kRestoreButtons);
            // A device can also finish pulling files without a run started here. That is logged,
            // but there is no outcome to close.
            if (Outcome.Step == EUpdateStep::ServingFpga) {
                EndUpdate(EUpdateFailure::None);
            }
            break;
        case REQUEST_DATA_FPGA:
            CountFpgaRequest();
            // Once connected, the engine serves the chunks on its own.
            if (DeviceConnected) {
                return;
            }
            // The device's application asks for data without a bootloader run of ours.
            if (Engine.IsMcuFileLoaded()) {
                EnableControl(EWorkflowControl::LoadMcuButton, false);
                EnableControl(EWorkflowControl::UpdateButton, true);
            }
            if (Engine.AreVmeFilesLoaded()) {
                EnableControl(EWorkflowControl::LoadFpgaButton, false);
            }
            // From now on further requests return early above, so the lines below appear once for
            // a connection.
            DeviceConnected = true;
            EnableControl(EWorkflowControl::BaudList, false);
            EnableControl(EWorkflowControl::PortList, false);
            Log("[OnReceiveResponse] <--- REQUEST_DATA_FPGA\n");
            AppendLog("Device connected");
            break;
        default: {
            const auto code = static_cast<std::int32_t>(notification.Code);
            Log("[OnReceiveResponse] Received unexpected command %d\n", code);
            AppendLog(FormatSentence("Received unexpected command %1!d!", {code}));
            break;
        }
    }
    // Codes that do not mark the device as connected end up here, and this overrides a restore
    // made in the switch.
    if (!DeviceConnected) {
        DisableAllButtons();
    }
}

void CUpdateWorkflow::OnReceiveError(const CEngineNotification& notification) {
    switch (notification.Code) {
        case READ_CRC:
            Log("[OnReceiveError] READ_CRC KO\n");
            // During the check a READ_CRC error means the contents differ, which is a result and
            // not yet a failure.
            if (CheckingFirmware) {
                OnFirmwareDiffers();
                break;
            }
            AppendLog("MCU verification failed");
            McuSequenceActive = false;
            SaveRestoreButtons(kRestoreButtons);
            EndUpdate(EUpdateFailure::VerificationFailed);
            break;
        case ERROR_DATA_FPGA:
            Log("[OnReceiveError] ERROR_DATA_FPGA data=0x%x\n",
                SignWidenedHex(notification.Data[0]));
            AppendLog(FormatSentence("Receive error FPGA, code=%1!d!",
                                     {SignedByte(notification.Data[0])}));
            SaveRestoreButtons(kRestoreButtons);
            // No command failed here, so 0 is passed and the device's code is kept instead: a byte
            // of 0xFB is stored and shown as -5, while the trace has fffffffb.
            EndUpdate(EUpdateFailure::FpgaError, 0, SignedByte(notification.Data[0]));
            break;
        case REQUEST_DATA_FPGA:
            // A request the engine could not answer: the device is still asking.
            CountFpgaRequest();
            Log("[OnReceiveError] cmd=%d data=0x%x\n", static_cast<std::int32_t>(notification.Code),
                SignWidenedHex(notification.Data[0]));
            break;
        // Other codes go to the trace alone; the outcome and the buttons stay as they are.
        default:
            Log("[OnReceiveError] cmd=%d data=0x%x\n", static_cast<std::int32_t>(notification.Code),
                SignWidenedHex(notification.Data[0]));
            break;
    }
}

void CUpdateWorkflow::OnTransmitFailure(const CEngineNotification& notification) {
    // Both flags are cleared whichever command went unanswered, so an answer that still arrives
    // cannot continue the sequence or be taken for the check.
    McuSequenceActive = false;
    CheckingFirmware = false;
    Log("[OnTransmitFailure] cmd %d\n", static_cast<std::int32_t>(notification.Code));
    // The table decides which commands get a log line and a button restore. The outcome is closed
    // below in either case.
    if (const CCommandRow* row = CommandRowOf(notification.Code);
        row != nullptr && row->ReportedWhenUnanswered) {
        AppendLog(kNoResponse);
        SaveRestoreButtons(kRestoreButtons);
    }
    if (!DeviceConnected) {
        DisableAllButtons();
    }
    EndUpdate(EUpdateFailure::NoResponse, static_cast<std::uint8_t>(notification.Code));
}

void CUpdateWorkflow::OnTransmitSent(const CEngineNotification& notification) {
    // RUN_APPLICATION has gone out: the MCU update is done; with the FPGA half on, the started
    // application now pulls the FPGA files.
    if (notification.Code != RUN_APPLICATION || Outcome.Step != EUpdateStep::StartingApplication) {
        return;
    }
    if (Engine.IsFpgaEnabled()) {
        EnterStep(EUpdateStep::ServingFpga);
    } else {
        EndUpdate(EUpdateFailure::None);
    }
}

void CUpdateWorkflow::OnLinkHint() {
    // Reached both while opening the port and from the LinkHint event; if the engine has no hint,
    // the view is not called.
    if (const std::optional<CLinkHint> hint = Engine.TakeHint()) {
        View.OnLinkHint(*hint);
    }
}

// The trace keeps the tags these lines have always had: they were once answers and errors.
void CUpdateWorkflow::OnStreamEnd(const CEngineNotification& notification) {
    // The data file is streamed before the algo file, so the end of the data announces the algo
    // file and the end of the algo file announces the programming.
    if (notification.Code == STREAM_ALGO_COMPLETE) {
        Log("[OnReceiveResponse] <--- STREAM_ALGO_COMPLETE\n");
        AppendLog("Programming FPGA...");
    } else if (notification.Code == STREAM_DATA_COMPLETE) {
        Log("[OnReceiveResponse] <--- STREAM_DATA_COMPLETE\n");
        AppendLog("Streaming FPGA algo file...");
    }
    if (!DeviceConnected) {
        DisableAllButtons();
    }
}

void CUpdateWorkflow::OnFpgaRequestsStalled() {
    // The engine has stopped answering a device that asks round in circles.
    Log("[OnReceiveError] FPGA_REQUESTS_STALLED\n");
    // Outcome.Step keeps its last value after a run has ended, so the step alone would not show
    // that one is still running.
    if (Outcome.Step == EUpdateStep::ServingFpga && IsUpdateRunning()) {
        AppendLog(kFpgaStalled);
        SaveRestoreButtons(kRestoreButtons);
        EndUpdate(EUpdateFailure::FpgaStalled);
    }
}

void CUpdateWorkflow::OnPortFailed() {
    // Fetched before the port is closed, and traced even when no update is running.
    const std::string reason = Engine.GetLink().PortFailure();
    Log("[OnReceiveError] PORT_FAILED %s\n", reason.c_str());
    if (!IsUpdateRunning()) {
        return;
    }
    // Whatever the step: a port that has gone carries no answer, so waiting out the retries of
    // the frame in flight would only name the wrong failure, seconds later. The worker stops
    // and the port is given back with the update (an adapter plugged in again gets its old
    // name), so nothing more is sent or told of the lost port.
    McuSequenceActive = false;
    CheckingFirmware = false;
    AppendLog(PortLostSentence(reason));
    SaveRestoreButtons(kRestoreButtons);
    // Ended before the worker stops, so the failure is on record when notifications already
    // waiting are dispatched: late bootloader answers are ignored and a second end has no effect.
    EndUpdate(EUpdateFailure::PortFailed);
    // Same order as in OnUpdateClicked: the worker goes first, then the port it works on.
    Engine.StopWorker();
    if (Engine.IsPortOpen()) {
        Engine.ClosePort();
    }
}

void CUpdateWorkflow::DispatchNotification(const CEngineNotification& notification) {
    // Notifications may still be waiting when the exit is confirmed; they are dropped here, so no
    // handler sends a command or writes to the log afterwards.
    if (Exited) {
        return;
    }
    switch (notification.Event) {
        case EEngineEvent::Response:
            OnReceiveResponse(notification);
            break;
        case EEngineEvent::ErrorAnswer:
            OnReceiveError(notification);
            break;
        case EEngineEvent::TransmitFailure:
            OnTransmitFailure(notification);
            break;
        case EEngineEvent::FrameSent:
            OnTransmitSent(notification);
            break;
        case EEngineEvent::LinkHint:
            OnLinkHint();
            break;
        case EEngineEvent::StreamEnd:
            OnStreamEnd(notification);
            break;
        case EEngineEvent::FpgaRequestsStalled:
            OnFpgaRequestsStalled();
            break;
        case EEngineEvent::PortFailed:
            OnPortFailed();
            break;
    }
}

// Waits up to the given time and dispatches what has arrived. The result is 0 if nothing came;
// notifications that DispatchNotification drops after the exit are counted as well.
std::size_t CUpdateWorkflow::ProcessNotifications(CNotificationQueue& queue,
                                                  std::chrono::milliseconds wait) {
    if (!queue.WaitForNotification(wait)) {
        return 0;
    }
    std::size_t handled = 0;
    for (const CEngineNotification& notification : queue.TakeAll()) {
        DispatchNotification(notification);
        ++handled;
    }
    return handled;
}

// An empty result means leaving needs no question. A running update is tested first, so even
// OkCommand has to be confirmed then.
std::string CUpdateWorkflow::ExitQuestion(EExitRequest request) const {
    if (IsUpdateRunning()) {
        // A stray key must not cost the device its firmware.
        return kLeaveWhileRunning;
    }
    return request == EExitRequest::OkCommand ? std::string() : kConfirmExit;
}

EExitAction CUpdateWorkflow::RequestExit(
    EExitRequest request, const std::function<bool(const std::string& question)>& askToLeave) {
    if (Exited) {
        return EExitAction::Stay;
    }
    const std::string question = ExitQuestion(request);
    // This way out does not go through OnExitConfirmed: Exited stays false, and the worker and the
    // port are not touched here.
    if (question.empty()) {
        return EExitAction::EndAtOnce;
    }
    if (!askToLeave(question)) {
        return EExitAction::Stay;
    }
    OnExitConfirmed();
    return EExitAction::EndConfirmed;
}

void CUpdateWorkflow::OnExitConfirmed() {
    // Set first, so that later notifications are dropped and a second RequestExit gets Stay. The
    // worker is then stopped before its port is closed.
    Exited = true;
    DeviceConnected = false;
    Engine.StopWorker();
    if (Engine.IsPortOpen()) {
        Engine.ClosePort();
    }
    AppendLog("Device disconnected");
}

// Reads the engine's counters and uses the last command sent to tell what they count. Without a
// table row for that command the result is an empty CProgress.
CProgress CUpdateWorkflow::ReadProgress() const {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    Engine.GetProgress(done, total);
    const CCommandRow* row = CommandRowOf(Engine.GetLastSentCommand());
    CProgress progress;
    if (row == nullptr) {
        return progress;
    }
    progress.Step = ProgressStepOf(row->Step);
    progress.Unit = row->ProgressUnit;
    progress.Total = total;
    switch (row->ProgressUnit) {
        case EProgressUnit::Transmissions:
            // The counter is unsigned, so -1 arrives as 0xFFFFFFFF; the cast turns it back into -1
            // instead of passing on 4294967295.
            progress.Done = static_cast<std::int32_t>(done);  // -1 before the first
            break;
        case EProgressUnit::Bytes:
            progress.Done = done;
            // Both FPGA files are counted in bytes under the same step, so the type last served
            // tells them apart. Another value leaves File at its default.
            switch (Engine.GetFileFigures().LastVmeType) {
                case FILE_ALGO_FPGA:
                    progress.File = EProgressFile::Algo;
                    break;
                case FILE_DATA_FPGA:
                    progress.File = EProgressFile::Data;
                    break;
                default:
                    break;
            }
            break;
        default:
            progress.Done = done;
            break;
    }
    return progress;
}

// Gives the finished figure for a part that this notification completes, or nothing. It must be
// asked before the notification is dispatched: handling the PROGRAM_FLASH answer moves the step on
// to READ_CRC, and the test for Programming would then fail.
std::optional<CProgress> CUpdateWorkflow::PartDoneBy(
    const CEngineNotification& notification) const {
    if (Outcome.State != EUpdateState::Running) {
        return std::nullopt;
    }
    const CFileFigures files = Engine.GetFileFigures();
    CProgress done;
    if (notification.Event == EEngineEvent::Response && notification.Code == PROGRAM_FLASH &&
        Outcome.Step == EUpdateStep::Programming) {
        // Sent after the answer to the last block.
        done.Step = EProgressStep::Programming;
        done.Unit = EProgressUnit::Records;
        done.Total = files.RecordsToSend;
    } else if (notification.Event == EEngineEvent::StreamEnd) {
        // The file's last chunk went out; a short one is not counted as served.
        const bool data = notification.Code == STREAM_DATA_COMPLETE;
        done.Step = EProgressStep::ServingFpga;
        done.Unit = EProgressUnit::Bytes;
        done.File = data ? EProgressFile::Data : EProgressFile::Algo;
        done.Total = data ? files.DataSize : files.AlgoSize;
    } else {
        return std::nullopt;
    }
    // Done is set to the total rather than read from the counters. With chunks of 1000 bytes and a
    // file of 2500, the served count stops at 2000, but this gives 2500 of 2500.
    done.Done = done.Total;
    return done;
}
