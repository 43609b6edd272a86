/*
 * Turns the state, step and failure of an update into fixed words, with one switch per enum. Each
 * function returns a string literal, which lives as long as the program and must not be freed or
 * written to. Cases match by enumerator, so their order need not follow the enum's. The switches
 * have no default label, which lets a compiler warn about an enumerator left out; a value that
 * matches no case ends at "unknown".
 */
#include "ui/update_outcome.h"

const char* UpdateStateName(EUpdateState state) {
    switch (state) {
        case EUpdateState::Idle:
            return "idle";
        case EUpdateState::Running:
            return "running";
        case EUpdateState::Succeeded:
            return "succeeded";
        case EUpdateState::Failed:
            return "failed";
    }
    return "unknown";
}

const char* UpdateStepName(EUpdateStep step) {
    switch (step) {
        case EUpdateStep::None:
            return "none";
        case EUpdateStep::OpeningPort:
            return "opening-port";
        case EUpdateStep::Connecting:
            return "connecting";
        case EUpdateStep::CheckingFirmware:
            return "checking-firmware";
        case EUpdateStep::Erasing:
            return "erasing";
        case EUpdateStep::Programming:
            return "programming";
        case EUpdateStep::Verifying:
            return "verifying";
        case EUpdateStep::StartingApplication:
            return "starting-application";
        case EUpdateStep::ServingFpga:
            return "serving-fpga";
    }
    return "unknown";
}

const char* UpdateFailureName(EUpdateFailure failure) {
    switch (failure) {
        // An ordinary answer, for an outcome without a failure; "unknown" is kept for values
        // outside the cases.
        case EUpdateFailure::None:
            return "none";
        case EUpdateFailure::PortNotOpened:
            return "port-not-opened";
        case EUpdateFailure::StepNotSent:
            return "step-not-sent";
        case EUpdateFailure::NoResponse:
            return "no-response";
        case EUpdateFailure::VerificationFailed:
            return "verification-failed";
        case EUpdateFailure::FpgaError:
            return "fpga-error";
        case EUpdateFailure::ApplicationNotStarted:
            return "application-not-started";
        case EUpdateFailure::FpgaTimedOut:
            return "fpga-timed-out";
        case EUpdateFailure::FpgaStalled:
            return "fpga-stalled";
        // Reported by a check alone, which programs nothing, whereas "verification-failed"
        // concerns a span that was just programmed.
        case EUpdateFailure::FirmwareDiffers:
            return "firmware-differs";
        case EUpdateFailure::PortFailed:
            return "port-failed";
        case EUpdateFailure::BootloaderTooOld:
            return "bootloader-too-old";
        case EUpdateFailure::Interrupted:
            return "interrupted";
    }
    return "unknown";
}
