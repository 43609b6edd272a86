// Where an update stands, as a value: idle, running (at which step), succeeded, or failed (with
// what). The workflow keeps it and tells its view of every change; the command line's exit code,
// a dialog's status and a machine-readable event stream all read it, and none of them reads the
// sentences of the log box.
//
// An update begins with "Update" and ends once:
// - MCU only (FpgaEnabled clear): succeeded as soon as RUN_APPLICATION has been written to the
//   port, whatever the started application does next;
// - with the FPGA files: succeeded when the application reports COMPLETE_DATA_FPGA;
// - failed at the first of: the port cannot be opened, a step's frame cannot be built, the retries
//   of a frame run out, READ_CRC does not match, the application reports ERROR_DATA_FPGA, the
//   front end gives up waiting, the user interrupts the front end (AbandonUpdate), or, once no
//   answer is awaited (starting the application, serving the FPGA files), the port hangs up or
//   fails.
// A run that compares the device's firmware with the file first (EFirmwareCheck) reads its
// READ_CRC before anything changes: FirmwareCurrent then tells what it found. A check alone
// succeeds when the device holds the file and fails with FirmwareDiffers when it does not.
// Once ended, it stays as it ended until the next "Update": late answers do not change it.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/command_table.h"  // EUpdateStep: a command's row names the step it starts
#include "serial/port_open_error.h"

enum class EUpdateState {
    Idle,  // no update since the start
    Running,
    Succeeded,
    Failed,
};

enum class EUpdateFailure {
    None,
    PortNotOpened,          // the port cannot be opened or set up (PortError says why)
    StepNotSent,            // a step's frame cannot be built (e.g. no HEX record to program)
    NoResponse,             // the retries of a frame ran out
    VerificationFailed,     // the device's CRC of the programmed span differs from the file's
    FpgaError,              // the application reported ERROR_DATA_FPGA
    ApplicationNotStarted,  // the front end gave up waiting for RUN_APPLICATION to go out
    FpgaTimedOut,           // the front end gave up waiting for the application's requests
    FpgaStalled,            // the application kept asking for data that makes no progress
    FirmwareDiffers,        // a check alone found other firmware on the device than the file's
    Interrupted,            // the user stopped the front end (Ctrl-C, SIGTERM) while it ran
    // The port hung up or failed (the device or its adapter went away or the server's connection
    // ended) in any step: the update ends at once, without waiting out the frame's retries.
    PortFailed,
    // The device's bootloader is older than the firmware needs (a bundle's minimum): nothing was
    // erased.
    BootloaderTooOld,
};

struct CUpdateOutcome {
    EUpdateState State = EUpdateState::Idle;
    EUpdateStep Step = EUpdateStep::None;
    EUpdateFailure Failure = EUpdateFailure::None;
    // StepNotSent and NoResponse: the command of the frame.
    std::uint8_t FailedCommand = 0;
    // FpgaError: the device's error code, as the log box shows it (a signed byte).
    std::int32_t FpgaErrorCode = 0;
    // The application's FPGA data requests seen during this update (answered or not): a front end
    // that bounds the wait for the next request watches it move.
    std::uint32_t FpgaRequests = 0;
    // The check before any change found the file's firmware on the device (nothing was erased or
    // programmed).
    bool FirmwareCurrent = false;
    // PortNotOpened: why, as the front end shows it.
    CPortOpenError PortError;
    // Set once the update has ended: what went to the device (the flash image's span once it was
    // erased and programmed whole; the FPGA files whole once the application reported their end,
    // or else the bytes served in full chunks), and the CRC of the file's flash image once the
    // device's CRC was seen to match it.
    std::uint64_t BytesWritten = 0;
    std::optional<std::uint16_t> VerifiedCrc;

    bool IsFinished() const {
        return State == EUpdateState::Succeeded || State == EUpdateState::Failed;
    }
    bool operator==(const CUpdateOutcome&) const = default;
};

// Stable lower-case names for machine-readable output, e.g. "running", "verifying",
// "no-response".
const char* UpdateStateName(EUpdateState state);
const char* UpdateStepName(EUpdateStep step);
const char* UpdateFailureName(EUpdateFailure failure);
