// A hint about the link, for the user: what holds the device's answers back, what it costs and how
// to fix it on this platform. The engine says at most one per update: before it, when the port's
// adapter shows a slow latency timer, or during it, when the first exchanges' answers come clearly
// late. It goes to the trace at once and reaches the front end as a value (CUpdater::TakeHint).
#pragma once

#include <optional>
#include <string>

enum class ELinkHint {
    AdapterTimer,  // the system shows the adapter's latency timer above kSlowAdapterTimerMs
    SlowAnswers,   // measured: the answers come clearly later than the line needs
};

struct CLinkHint {
    ELinkHint Kind = ELinkHint::SlowAnswers;
    std::string Text;            // the whole hint, one sentence for people
    std::optional<int> TimerMs;  // the adapter's latency timer, where the system shows it
    double AnswerMs = 0;         // SlowAnswers: the typical wait for an answer's first byte
    double LineMs = 0;           // SlowAnswers: what the line needs for it
};

// "adapter-timer", "slow-answers": the names machine-readable output uses.
const char* LinkHintName(ELinkHint kind);
