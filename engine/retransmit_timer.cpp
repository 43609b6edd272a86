/*
 * Keeps a running answer time and variation per command, with the line's share taken off, and
 * turns them into the wait before an early retransmission.
 */
#include "engine/retransmit_timer.h"

#include <algorithm>
#include <cmath>

void CRetransmitTimer::AnswerTaken(std::uint8_t command, double answerMs, double lineMs) {
    CEstimate& estimate = Estimates[command];
    // An answer measured faster than the line estimate counts as 0 ms, not as negative time.
    const double deviceMs = std::max(0.0, answerMs - lineMs);
    if (estimate.Answers == 0) {
        estimate.SmoothedMs = deviceMs;
        estimate.VariationMs = deviceMs / 2;
    } else {
        // RFC 6298's gains: the variation first, against the smoothed time before this answer.
        estimate.VariationMs =
            0.75 * estimate.VariationMs + 0.25 * std::fabs(estimate.SmoothedMs - deviceMs);
        estimate.SmoothedMs = 0.875 * estimate.SmoothedMs + 0.125 * deviceMs;
    }
    ++estimate.Answers;
}

std::optional<double> CRetransmitTimer::OverdueAfterMs(std::uint8_t command, double lineMs,
                                                       double tableTimeoutMs,
                                                       unsigned earlyResends) const {
    const CEstimate& estimate = Estimates[command];
    if (estimate.Answers < kAnswersBeforeEarly) {
        return std::nullopt;
    }
    // Device times of 10 and then 18 ms give a smoothed 11 and a variation of 5.75, so the margin
    // is 22 + 23 = 45 ms; with 5 ms of line the wait is 50 ms, and 100 after one early
    // transmission.
    const double margin = std::max(kFloorMs, 2 * estimate.SmoothedMs + 4 * estimate.VariationMs);
    const double wait = (lineMs + margin) * std::pow(2.0, std::min(earlyResends, 16u));
    if (wait >= tableTimeoutMs) {
        return std::nullopt;
    }
    return wait;
}
