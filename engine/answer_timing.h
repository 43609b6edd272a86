// How long the device's answers take, as the link task sees them: for the first exchanges of
// programming (a PROGRAM_FLASH block, then its answer) and of FPGA serving (a chunk, then the
// device's next request), the time from the moment the frame's last byte left the host to the
// moment the first byte of the answer arrived. A USB-serial adapter holds short answers until its
// latency timer ticks: the answers then come milliseconds after the line has carried everything,
// and each exchange costs that wait. The worker's alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

enum class EExchange { Programming, FpgaServing };

// What the first exchanges of one kind showed.
struct CAnswerVerdict {
    EExchange Kind = EExchange::Programming;
    bool HeldBack = false;    // the answers come clearly late: the hint is due
    double AnswerMs = 0;      // the typical time from a frame's end to its answer's first byte
    double LineMs = 0;        // what the line needs for that first byte
    double SpeedShare = 1.0;  // the exchanges' speed against the line's (0..1)
    std::size_t Exchanges = 0;
};

class CAnswerTiming {
  public:
    using Clock = std::chrono::steady_clock;

    // A verdict comes after this many exchanges, or after kWindow with at least kFewestExchanges
    // (a slow line), so it is made within the first second of programming or serving.
    static constexpr std::size_t kExchanges = 8;
    static constexpr std::size_t kFewestExchanges = 3;
    static constexpr std::chrono::milliseconds kWindow{750};
    // The exchanges' typical wait (their lower quartile: a busy machine's late wake-ups only add
    // to some of them) counts as clearly late from this much past what the line needs. An
    // adapter's timer holds an answer at most one period (FTDI's default 16 ms, and a USB
    // frame): a wait above kLongestHoldMs is the device's own time, which no setting of the host
    // changes.
    static constexpr double kClearlyLateMs = 4.0;
    static constexpr double kLongestHoldMs = 18.0;

    // A new update: everything measured before is forgotten.
    void Reset();
    // A frame went out; its last byte left at lastByteLeft. Only the kinds above are timed (kind
    // empty: any other frame, whose answer is not timed).
    void FrameSent(std::optional<EExchange> kind, Clock::time_point lastByteLeft,
                   Clock::duration frameLineTime, Clock::duration firstByteLineTime);
    // The frame went out again: what comes next may answer either copy, so it is not timed.
    void FrameResent() { Waiting.reset(); }
    // Bytes from the device arrived. The first ones after a timed frame end its exchange; when
    // that exchange completes the set of its kind, the verdict comes back. After one that found
    // the answers held back, nothing more is timed.
    std::optional<CAnswerVerdict> BytesArrived(Clock::time_point at);

  private:
    struct CSample {
        double AnswerMs;
        double FrameLineMs;
        double FirstByteLineMs;
    };
    struct CWindow {
        std::vector<CSample> Samples;
        std::optional<Clock::time_point> FirstAt;
        bool Decided = false;
    };
    struct CWaiting {
        EExchange Kind;
        Clock::time_point LastByteLeft;
        double FrameLineMs;
        double FirstByteLineMs;
    };
    static CAnswerVerdict Judge(EExchange kind, const std::vector<CSample>& samples);

    CWindow Windows[2];
    std::optional<CWaiting> Waiting;
    bool Said = false;
};
