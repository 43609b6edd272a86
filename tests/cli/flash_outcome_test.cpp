// How a run ends, from the notifications, sentences and engine readings it sees, in order.
#include "cli/flash_outcome.h"

#include <gtest/gtest.h>

#include <ostream>

#include "engine/updater.h"

namespace {

using std::chrono::milliseconds;

// One thing the session passes on: a notification, a sentence, or a reading of the engine.
struct CEvent {
    // Decides which other fields count: a notification uses Message and Code, a sentence only
    // Text, an engine reading Code and Pending.
    enum class EKind { Notification, Sentence, Engine } Kind;
    // Counted from the start of the run, not from the previous event. Sentences leave it at 0
    // because OnSentence takes no time.
    int AtMs = 0;
    std::uint32_t Message = 0;
    std::uint32_t Code = 0;  // notification code, or the engine's last command
    bool Pending = false;
    std::string Text;
};

// The time defaults to 0 so that cases where only the order matters can leave it out.
CEvent Rx(std::uint32_t code, int atMs = 0) {
    return {CEvent::EKind::Notification, atMs, WM_RX_RESPONSE, code, false, {}};
}
CEvent RxError(std::uint32_t code, int atMs = 0) {
    return {CEvent::EKind::Notification, atMs, WM_RX_ERROR, code, false, {}};
}
CEvent TxFailure(std::uint32_t code, int atMs = 0) {
    return {CEvent::EKind::Notification, atMs, WM_TX_FAILURE, code, false, {}};
}
CEvent Said(std::string text) {
    return {CEvent::EKind::Sentence, 0, 0, 0, false, std::move(text)};
}
CEvent Engine(std::uint8_t lastCommand, bool pending, int atMs) {
    return {CEvent::EKind::Engine, atMs, 0, lastCommand, pending, {}};
}

struct COutcomeCase {
    const char* Name;
    bool Fpga;
    int FpgaTimeoutMs;
    std::vector<CEvent> Events;
    EFlashState State;
    // Empty when the outcome has no sentence of its own to add. In this table that includes
    // failures reported by a notification or by the session's own sentence; the waits that run out
    // have a text.
    std::string Closing;
};

// Test names and failure messages show the case by its name.
void PrintTo(const COutcomeCase& c, std::ostream* os) {
    *os << c.Name;
}

// Must stay above kCases, which copies it: globals in one source file are constructed in the order
// of their definitions. The wording matters too, as this sentence fails the run while "MCU erased"
// lets it go on.
const std::string kStall = "Unable to send the next command. Operation failed";

// Times decide several cases. With a timeout of 1000, requests at 800 and 1500 leave only 900 ms
// of silence at 2400, so the run lives on; the one at 1500 counts although it arrives as an error.
// A request at 800 followed by a reading at 1800 makes exactly 1000, which already fails. Without
// FPGA files, RUN_APPLICATION still pending at 100 keeps the run Verified, while at 2100 it fails.
const COutcomeCase kCases[] = {
    {"McuDoneOnceRunApplicationIsWritten",
     false,
     1000,
     {Rx(READ_BOOT_INFO), Rx(ERASE_FLASH), Rx(PROGRAM_FLASH), Rx(READ_CRC),
      Engine(RUN_APPLICATION, true, 10), Engine(RUN_APPLICATION, false, 30)},
     EFlashState::Succeeded,
     ""},
    {"RunApplicationStillQueued",
     false,
     1000,
     {Rx(READ_CRC), Engine(RUN_APPLICATION, true, 100)},
     EFlashState::Verified,
     ""},
    {"RunApplicationNeverLeaves",
     false,
     1000,
     {Rx(READ_CRC), Engine(RUN_APPLICATION, true, 2100)},
     EFlashState::Failed,
     "Unable to start the application. Operation failed"},
    {"NotVerifiedYetIgnoresTheEngine",
     false,
     1000,
     {Rx(READ_BOOT_INFO), Engine(RUN_APPLICATION, false, 5000)},
     EFlashState::Updating,
     ""},
    {"NoResponse",
     false,
     1000,
     {Rx(READ_BOOT_INFO), TxFailure(ERASE_FLASH)},
     EFlashState::Failed,
     ""},
    {"VerificationFailed",
     false,
     1000,
     {Rx(PROGRAM_FLASH), RxError(READ_CRC)},
     EFlashState::Failed,
     ""},
    {"StepCouldNotBeSent", false, 1000, {Rx(ERASE_FLASH), Said(kStall)}, EFlashState::Failed, ""},
    {"OtherSentencesGoOn",
     false,
     1000,
     {Said("MCU erased"), Said("Device connected")},
     EFlashState::Updating,
     ""},
    {"TheEndIsFinal",
     false,
     1000,
     {TxFailure(READ_BOOT_INFO), Rx(READ_CRC), Engine(RUN_APPLICATION, false, 10)},
     EFlashState::Failed,
     ""},
    {"FpgaCompleted",
     true,
     1000,
     {Rx(READ_CRC), Engine(RUN_APPLICATION, false, 10), Rx(REQUEST_DATA_FPGA, 500),
      Rx(STREAM_DATA_COMPLETE, 600), Rx(COMPLETE_DATA_FPGA, 900)},
     EFlashState::Succeeded,
     ""},
    {"FpgaWaitsPastRunApplication",
     true,
     1000,
     {Rx(READ_CRC), Engine(RUN_APPLICATION, false, 10)},
     EFlashState::Verified,
     ""},
    {"FpgaErrorFromTheDevice",
     true,
     1000,
     {Rx(READ_CRC), Rx(REQUEST_DATA_FPGA, 100), RxError(ERROR_DATA_FPGA, 200)},
     EFlashState::Failed,
     ""},
    {"FpgaRequestsKeepTheRunAlive",
     true,
     1000,
     {Rx(READ_CRC), Rx(REQUEST_DATA_FPGA, 800), RxError(REQUEST_DATA_FPGA, 1500),
      Engine(REQUEST_DATA_FPGA, false, 2400)},
     EFlashState::Verified,
     ""},
    {"FpgaSilenceTimesOut",
     true,
     1000,
     {Rx(READ_CRC), Rx(REQUEST_DATA_FPGA, 800), Engine(REQUEST_DATA_FPGA, false, 1800)},
     EFlashState::Failed,
     "No FPGA data request from the device for 1 second. Operation failed"},
    {"FpgaTimeOutInSeconds",
     true,
     2500,
     {Rx(READ_CRC), Engine(RUN_APPLICATION, false, 2500)},
     EFlashState::Failed,
     "No FPGA data request from the device for 2.5 seconds. Operation failed"},
    {"CompletionBeforeVerificationIsNoSuccess",
     true,
     1000,
     {Rx(COMPLETE_DATA_FPGA)},
     EFlashState::Updating,
     ""},
    {"CompletionWithoutFpgaIsNoSuccess",
     false,
     1000,
     {Rx(READ_CRC), Rx(COMPLETE_DATA_FPGA)},
     EFlashState::Verified,
     ""},
};

class FlashOutcome : public ::testing::TestWithParam<COutcomeCase> {};

TEST_P(FlashOutcome, EndsAsTheEventsSay) {
    const COutcomeCase& c = GetParam();
    CFlashOutcome outcome(c.Fpga, milliseconds(c.FpgaTimeoutMs));
    // The clock is read once, as a base. Event times are added to it and passed in, so the test
    // never sleeps and long waits cost nothing.
    const auto t0 = CFlashOutcome::Clock::now();
    for (const CEvent& event : c.Events) {
        const auto at = t0 + milliseconds(event.AtMs);
        switch (event.Kind) {
            case CEvent::EKind::Notification: {
                CEngineNotification notification;
                notification.Message = event.Message;
                notification.Code = event.Code;
                outcome.OnNotification(notification, at);
                break;
            }
            case CEvent::EKind::Sentence:
                outcome.OnSentence(event.Text);
                break;
            case CEvent::EKind::Engine:
                // Code is 32 bits wide because it also holds notification codes; Engine() fills it
                // from a byte, so narrowing it back loses nothing.
                outcome.OnEngineState(static_cast<std::uint8_t>(event.Code), event.Pending, at);
                break;
        }
    }
    // Checked once, after the last event. To pin down a state in the middle of a run, add a case
    // that stops there, as RunApplicationStillQueued does.
    EXPECT_EQ(outcome.State(), c.State);
    EXPECT_EQ(outcome.ClosingSentence(), c.Closing);
    // Updating and Verified both mean that the run is still going on; with FPGA files, Verified
    // lasts until the device reports completion, an error or too long a silence.
    const bool finished = c.State == EFlashState::Succeeded || c.State == EFlashState::Failed;
    EXPECT_EQ(outcome.IsFinished(), finished);
    // The exit code is compared only for a finished run: 0 for success, 1 for failure.
    if (finished) {
        EXPECT_EQ(outcome.ExitCode(), c.State == EFlashState::Succeeded ? 0 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlashOutcome, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<COutcomeCase>& info) {
                             // Names the test after its case instead of a bare number, so names in
                             // kCases must be unique and without spaces or punctuation.
                             return std::string(info.param.Name);
                         });

}  // namespace
