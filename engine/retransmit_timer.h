// When the answer to a frame is clearly overdue, learned from this update's own answers.
//
// The command table gives each frame a time-out and a number of transmissions: a silent device is
// declared silent after that time, and nothing here changes it. Within that budget a frame whose
// answer is clearly overdue goes out again at once: on a noisy line a damaged block then costs
// tens of milliseconds instead of a whole time-out. Clearly overdue is judged as TCP judges its
// retransmission time-out: from a smoothed answer time and its variation, per command, counted
// from the frame's last byte on the line (the line time of the frame and of its answer is added
// to the device's own time, never learned into it), with a generous margin. A block sent twice
// is programmed twice, so the wait errs long: at least twice the device's usual time plus four
// times its variation, never less than kFloorMs past what the line needs, doubled with each early
// transmission of the same frame, and never up to the table's time-out (the table's own
// retransmission then comes first). Only answers to frames written once are learned: the answer
// to a frame sent twice may answer either copy.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

class CRetransmitTimer {
  public:
    // Answers of a command learned before its frames go out early: the smoothed time of two and
    // their difference as the variation.
    static constexpr unsigned kAnswersBeforeEarly = 2;
    // The least wait past the line time of the frame and its answer.
    static constexpr double kFloorMs = 30.0;

    // A new update: nothing learned.
    void Reset() { Estimates = {}; }

    // A frame of this command, written once, was answered answerMs after its write; lineMs is
    // what the line needs to carry the frame and its answer.
    void AnswerTaken(std::uint8_t command, double answerMs, double lineMs);

    // How long after its latest transmission the answer to a frame of this command is clearly
    // overdue, earlyResends being the frame's transmissions made early so far. Nothing while the
    // command has too few answers learned, or when the wait would reach the table's time-out.
    std::optional<double> OverdueAfterMs(std::uint8_t command, double lineMs, double tableTimeoutMs,
                                         unsigned earlyResends) const;

  private:
    struct CEstimate {
        unsigned Answers = 0;
        double SmoothedMs = 0;   // the device's own time: the answer's time less the line's
        double VariationMs = 0;  // its mean deviation
    };
    std::array<CEstimate, 256> Estimates{};
};
