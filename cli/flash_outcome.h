// How a run of varnel-flash ends, read from what the workflow and the engine report: the engine's
// notifications, the workflow's sentences and, after verification, the state of the last frame.
//
// Success: without the FPGA files, once the RUN_APPLICATION frame has been written after a
// verified flash; with them, when the device reports COMPLETE_DATA_FPGA. Failure: any exhausted
// retries, a CRC mismatch, the device's ERROR_DATA_FPGA, a step that could not be sent, or the
// device asking for no FPGA data for the whole time-out.
#pragma once

#include <chrono>
#include <string>

#include "engine/notifier.h"

enum class EFlashState {
    Updating,  // the MCU sequence is under way
    Verified,  // READ_CRC matched: the application is being started (and served)
    Succeeded,
    Failed,
};

class CFlashOutcome {
  public:
    using Clock = std::chrono::steady_clock;

    // How long RUN_APPLICATION may take to leave once verification succeeded.
    static constexpr std::chrono::milliseconds kRunApplicationBound{2000};

    // The workflow's sentence for a step whose frame could not be built.
    static constexpr const char* kStepNotSentSentence =
        "Unable to send the next command. Operation failed";
    static constexpr const char* kApplicationNotStartedSentence =
        "Unable to start the application. Operation failed";

    CFlashOutcome(bool fpgaEnabled, std::chrono::milliseconds fpgaTimeout);

    void OnNotification(const CEngineNotification& notification, Clock::time_point now);
    void OnSentence(const std::string& sentence);
    // The engine's last built command and whether it still has transmissions to make, read on
    // every turn of the loop.
    void OnEngineState(std::uint8_t lastSentCommand, bool transmitPending, Clock::time_point now);

    EFlashState State() const { return State_; }
    bool IsFinished() const {
        return State_ == EFlashState::Succeeded || State_ == EFlashState::Failed;
    }
    int ExitCode() const;
    // A sentence of the command line's own that explains the end (a time-out), or "".
    const std::string& ClosingSentence() const { return Closing; }

  private:
    void Fail(std::string sentence = {});

    const bool FpgaEnabled;
    const std::chrono::milliseconds FpgaTimeout;
    EFlashState State_ = EFlashState::Updating;
    Clock::time_point Deadline{};  // of the current wait after verification
    std::string Closing;
};
