/*
 * Turns an update's progress into the numbers a bar widget takes, and its engine step into a
 * displayed one.
 */
#include "ui/progress.h"

#include <algorithm>

CProgressBarState ProgressBarOf(const CProgress& progress) {
    std::int64_t done = progress.Done;
    std::int64_t total = progress.Total;
    if (progress.Unit == EProgressUnit::Records || progress.Unit == EProgressUnit::Bytes) {
        done /= 1000;
        total /= 1000;
    }
    CProgressBarState state;
    state.Maximum = static_cast<std::uint16_t>(total & 0xFFFF);
    // A Done of -1 in a unit that is not divided becomes 0xFFFF here and -1 again as a signed
    // value, which ProgressBarRangeOf clamps to 0.
    state.Position = static_cast<std::int16_t>(done & 0xFFFF);
    return state;
}

CProgressBarRange ProgressBarRangeOf(const CProgressBarState& state) {
    // The default range, 0 of 1, draws an empty bar.
    if (state.Maximum == 0) {
        return {};
    }
    const int maximum = state.Maximum;
    return {maximum, std::clamp<int>(state.Position, 0, maximum)};
}

EProgressStep ProgressStepOf(EUpdateStep step) {
    switch (step) {
        case EUpdateStep::Erasing:
            return EProgressStep::Erasing;
        case EUpdateStep::Programming:
            return EProgressStep::Programming;
        case EUpdateStep::Verifying:
            return EProgressStep::Verifying;
        case EUpdateStep::ServingFpga:
            return EProgressStep::ServingFpga;
        default:
            return EProgressStep::None;
    }
}
