/*
 * Turns an update's outcome into an exit code and a closing sentence, and puts a time limit on the
 * steps after verification. The run's loop passes the outcome and the current time to
 * CFlashDeadline::Check again and again. Once Check returns a failure, the loop abandons the
 * update with it and takes the wording from ClosingSentence.
 */
#include "runner/exit_policy.h"

#include <cstdio>

#include "base/stop_request.h"
#include "runner/exit_codes.h"

int ExitCodeOf(const CUpdateOutcome& outcome, int stopSignal) {
    if (outcome.State == EUpdateState::Succeeded) {
        return kExitSuccess;
    }
    // Only an update abandoned as Interrupted takes the signal's code; a signal that comes after
    // another failure changes nothing.
    if (outcome.Failure == EUpdateFailure::Interrupted && stopSignal != 0) {
        return ExitCodeOfSignal(stopSignal);
    }
    return outcome.Failure == EUpdateFailure::PortNotOpened ? kExitPortFailed : kExitDeviceFailed;
}

std::string InterruptedSentence(int signal, EUpdateStep step) {
    // Stays null for None, and the sentence then has no "while" part.
    const char* doing = nullptr;
    switch (step) {
        case EUpdateStep::None:
            break;
        case EUpdateStep::OpeningPort:
            doing = "opening the port";
            break;
        case EUpdateStep::Connecting:
            doing = "connecting";
            break;
        case EUpdateStep::CheckingFirmware:
            doing = "comparing the firmware";
            break;
        case EUpdateStep::Erasing:
            doing = "erasing";
            break;
        case EUpdateStep::Programming:
            doing = "programming";
            break;
        case EUpdateStep::Verifying:
            doing = "verifying";
            break;
        case EUpdateStep::StartingApplication:
            doing = "starting the application";
            break;
        case EUpdateStep::ServingFpga:
            doing = "serving the FPGA files";
            break;
    }
    std::string sentence = "Interrupted by " + SignalName(signal);
    if (doing != nullptr) {
        sentence += std::string(" while ") + doing;
    }
    return sentence + ". Operation failed";
}

CFlashDeadline::CFlashDeadline(bool fpgaEnabled, std::chrono::milliseconds fpgaTimeout)
    : FpgaEnabled(fpgaEnabled), FpgaTimeout(fpgaTimeout) {}

EUpdateFailure CFlashDeadline::Check(const CUpdateOutcome& outcome, Clock::time_point now) {
    const bool unbounded = outcome.Step == EUpdateStep::StartingApplication ||
                           outcome.Step == EUpdateStep::ServingFpga;
    if (outcome.State != EUpdateState::Running || !unbounded) {
        Waiting = false;
        return EUpdateFailure::None;
    }
    // The clock restarts on entering a wait, on a new step and on a new FPGA request. With a
    // time-out of 5000 ms, a request seen at 4900 ms gives the device another 5000 ms from that
    // call.
    if (!Waiting || outcome.Step != WaitStep || outcome.FpgaRequests != WaitRequests) {
        Waiting = true;
        WaitStep = outcome.Step;
        WaitRequests = outcome.FpgaRequests;
        WaitStart = now;
    }
    // With FPGA files their time-out bounds StartingApplication too, so a start that hangs there
    // ends as FpgaTimedOut.
    const auto bound = FpgaEnabled ? FpgaTimeout : kRunApplicationBound;
    // The bound itself is already too late: of 2000 ms, 1999 passes and 2000 fails.
    if (now - WaitStart < bound) {
        return EUpdateFailure::None;
    }
    return FpgaEnabled ? EUpdateFailure::FpgaTimedOut : EUpdateFailure::ApplicationNotStarted;
}

std::string CFlashDeadline::ClosingSentence(EUpdateFailure failure) const {
    switch (failure) {
        case EUpdateFailure::ApplicationNotStarted:
            return "Unable to start the application. Operation failed";
        case EUpdateFailure::FpgaTimedOut: {
            // 1000 ms reads "1 second", 1500 ms "1.5 seconds".
            const double seconds = static_cast<double>(FpgaTimeout.count()) / 1000.0;
            char text[112];
            std::snprintf(text, sizeof text,
                          "No FPGA data request from the device for %g %s. Operation failed",
                          seconds, seconds == 1.0 ? "second" : "seconds");
            return text;
        }
        default:
            return {};
    }
}
