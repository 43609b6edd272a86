// Where an update stands, in one model every front end reads: the command line's bar and board,
// --json's progress events and both dialogs' bars.
#pragma once

#include <cstdint>

#include "engine/command_table.h"  // EProgressUnit: a command's row names its step's unit

enum class EProgressStep {
    None,  // no step with a line of its own (handshake, starting the application...)
    Erasing,
    Programming,
    Verifying,
    ServingFpga,
};

enum class EProgressFile { None, Algo, Data };

// The progress step of an update's step: the steps with a line of their own.
EProgressStep ProgressStepOf(EUpdateStep step);

struct CProgress {
    EProgressStep Step = EProgressStep::None;
    // Verifying counts transmissions sent, from -1 while the first is still to go.
    std::int64_t Done = 0;
    std::int64_t Total = 0;
    EProgressUnit Unit = EProgressUnit::None;
    EProgressFile File = EProgressFile::None;  // the FPGA file being served

    bool operator==(const CProgress&) const = default;
};

// What a dialog's bar is given: records and bytes in thousands, each kept to 16 bits (the bar's
// own range).
struct CProgressBarState {
    std::uint16_t Maximum = 0;
    std::int16_t Position = 0;
};

CProgressBarState ProgressBarOf(const CProgress& progress);

// What a bar widget is set to. A 0..0 range (a step without a measure) is an empty bar, never a
// toolkit's busy animation; a position below the range is an empty bar, above it a full one.
struct CProgressBarRange {
    int Maximum = 1;
    int Value = 0;
};

CProgressBarRange ProgressBarRangeOf(const CProgressBarState& state);
