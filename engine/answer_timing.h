// How long the device's answers take, as the link task sees them: for the first exchanges of
// programming (a PROGRAM_FLASH block, then its answer) and of FPGA serving (a chunk, then the
// device's next request), the time from the moment the frame's last byte left the host to the
// moment the first byte of the answer arrived. The worker's alone.
//
// A USB-serial adapter holds short answers until its latency timer ticks: the answers come
// milliseconds after the line has carried everything, and each exchange costs that wait. A device
// that simply takes that long looks the same, so late answers are put to a test: a few frames are
// held back a little before they are written. The ticks of a timer do not move, so the answers to
// those frames come as soon as before and their wait shrinks by the hold; a device's own time
// starts when the frame arrives, so its wait does not.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

enum class EExchange { Programming, FpgaServing };

// What the first exchanges of one kind showed.
struct CAnswerVerdict {
    EExchange Kind = EExchange::Programming;
    bool HeldBack = false;    // the answers wait for an adapter's timer: the hint is due
    double AnswerMs = 0;      // the typical time from a frame's end to its answer's first byte
    double LineMs = 0;        // what the line needs for that first byte
    double SpeedShare = 1.0;  // the exchanges' speed against the line's (0..1)
    std::size_t Exchanges = 0;
    // Late answers only: the hold given to the test frames, and their answers' shortest wait.
    double HoldMs = 0;
    double HeldAnswerMs = 0;
};

class CAnswerTiming {
  public:
    using Clock = std::chrono::steady_clock;

    // The first verdict comes after this many exchanges, or after kWindow with at least
    // kFewestExchanges (a slow line), within the first second of programming or serving.
    static constexpr std::size_t kExchanges = 8;
    static constexpr std::size_t kFewestExchanges = 3;
    static constexpr std::chrono::milliseconds kWindow{750};
    // The exchanges' typical wait (their lower quartile: a busy machine's late wake-ups only add
    // to some of them) is clearly late from this much past what the line needs.
    static constexpr double kClearlyLateMs = 4.0;
    // Late answers are tested with this many frames, each held back half the typical wait (at
    // most kLongestHoldMs): less than the wait, so an answer still makes the same tick.
    static constexpr std::size_t kTestFrames = 3;
    static constexpr double kLongestHoldMs = 8.0;

    // A new update: everything measured before is forgotten.
    void Reset();
    // Before a frame of this kind is written: how long to hold it back (a test frame), else zero.
    Clock::duration HoldBeforeWriting(std::optional<EExchange> kind) const;
    // A frame went out; its last byte left at lastByteLeft. Only the kinds above are timed (kind
    // empty: any other frame, whose answer is not timed).
    void FrameSent(std::optional<EExchange> kind, Clock::time_point lastByteLeft,
                   Clock::duration frameLineTime, Clock::duration firstByteLineTime);
    // The frame went out again: what comes next may answer either copy, so it is not timed.
    void FrameResent() { Waiting.reset(); }
    // Answers came that no frame of ours explains (doubled, or late for a frame no longer in
    // hand): any exchange's answer may be such a copy, so nothing more is timed or held back.
    void StopTiming() {
        Said = true;
        Waiting.reset();
    }
    // Bytes from the device arrived. The first ones after a timed frame end its exchange; when
    // that exchange completes the judgement of its kind, the verdict comes back. After one that
    // found the answers held back, nothing more is timed.
    std::optional<CAnswerVerdict> BytesArrived(Clock::time_point at);

  private:
    struct CSample {
        double AnswerMs;
        double FrameLineMs;
        double FirstByteLineMs;
    };
    enum class EStage { Timing, Testing, Decided };
    struct CWindow {
        EStage Stage = EStage::Timing;
        std::vector<CSample> Samples;
        std::vector<double> TestAnswersMs;  // the answers to the held-back frames
        std::optional<Clock::time_point> FirstAt;
        CAnswerVerdict Verdict;  // the late answers' figures while they are tested
    };
    struct CWaiting {
        EExchange Kind;
        Clock::time_point LastByteLeft;
        double FrameLineMs;
        double FirstByteLineMs;
    };
    static CAnswerVerdict Summarize(EExchange kind, const std::vector<CSample>& samples);
    std::optional<CAnswerVerdict> Take(CWindow& window, EExchange kind, const CSample& sample,
                                       Clock::time_point at);

    CWindow Windows[2];
    std::optional<CWaiting> Waiting;
    bool Said = false;
};
