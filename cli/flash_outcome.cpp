/*
 * Decides how a flashing run ends, as a small state machine. Engine notifications move it from
 * Updating to Verified and, with FPGA files, on to Succeeded; polling the engine's state completes
 * a run without them and enforces the deadline. Succeeded and Failed are final: whatever arrives
 * later changes nothing. The caller passes in the time, and the deadline counts only in Verified,
 * which sets it on entry.
 */
#include "cli/flash_outcome.h"

#include <cstdio>

#include "cli/exit_codes.h"
#include "engine/updater.h"

namespace {

// %g drops trailing zeros: 30000 ms reads "30 seconds", 1500 ms "1.5 seconds" and 1000 ms "1
// second".
std::string FpgaTimeoutSentence(std::chrono::milliseconds timeout) {
    const double seconds = static_cast<double>(timeout.count()) / 1000.0;
    char text[112];
    std::snprintf(text, sizeof text,
                  "No FPGA data request from the device for %g %s. Operation failed", seconds,
                  seconds == 1.0 ? "second" : "seconds");
    return text;
}

}  // namespace

CFlashOutcome::CFlashOutcome(bool fpgaEnabled, std::chrono::milliseconds fpgaTimeout)
    : FpgaEnabled(fpgaEnabled), FpgaTimeout(fpgaTimeout) {}

int CFlashOutcome::ExitCode() const {
    return State_ == EFlashState::Succeeded ? kExitSuccess : kExitDeviceFailed;
}

// Closing stays empty unless a sentence is passed, as the time-outs in OnEngineState do.
void CFlashOutcome::Fail(std::string sentence) {
    State_ = EFlashState::Failed;
    Closing = std::move(sentence);
}

void CFlashOutcome::OnNotification(const CEngineNotification& notification, Clock::time_point now) {
    if (IsFinished()) {
        return;
    }
    switch (notification.Message) {
        case WM_TX_FAILURE:
            Fail();
            return;
        case WM_RX_ERROR:
            if (notification.Code == READ_CRC || notification.Code == ERROR_DATA_FPGA) {
                Fail();
            } else if (notification.Code == REQUEST_DATA_FPGA && State_ == EFlashState::Verified) {
                Deadline = now + FpgaTimeout;  // the device is alive and asking
            }
            return;
        case WM_RX_RESPONSE:
            break;
        default:
            return;
    }
    switch (notification.Code) {
        case READ_CRC:
            if (State_ == EFlashState::Updating) {
                State_ = EFlashState::Verified;
                // A repeated READ_CRC finds the state already Verified, so it cannot extend this
                // wait.
                Deadline = now + (FpgaEnabled ? FpgaTimeout : kRunApplicationBound);
            }
            break;
        case COMPLETE_DATA_FPGA:
            if (FpgaEnabled && State_ == EFlashState::Verified) {
                State_ = EFlashState::Succeeded;
            }
            break;
        case REQUEST_DATA_FPGA:
        case STREAM_ALGO_COMPLETE:
        case STREAM_DATA_COMPLETE:
            if (FpgaEnabled && State_ == EFlashState::Verified) {
                Deadline = now + FpgaTimeout;
            }
            break;
        default:
            break;
    }
}

void CFlashOutcome::OnSentence(const std::string& sentence) {
    if (!IsFinished() && sentence == kStepNotSentSentence) {
        Fail();
    }
}

void CFlashOutcome::OnEngineState(std::uint8_t lastSentCommand, bool transmitPending,
                                  Clock::time_point now) {
    if (State_ != EFlashState::Verified) {
        return;
    }
    // Tested before the deadline, so a frame found written on a late turn still counts as success.
    // The command alone is not enough, since its transmissions may still be outstanding.
    if (!FpgaEnabled && lastSentCommand == RUN_APPLICATION && !transmitPending) {
        State_ = EFlashState::Succeeded;
        return;
    }
    if (now >= Deadline) {
        Fail(FpgaEnabled ? FpgaTimeoutSentence(FpgaTimeout) : kApplicationNotStartedSentence);
    }
}
