// The progress bar of varnel-flash: one line on standard error, redrawn in place, only when
// standard error is a terminal. It shows the step the update is on (the workflow's CProgress):
// percent, records or bytes, the rate and the time left. Sentences never mix with it: the console
// view clears the bar's line before it prints one, and the next redraw brings the bar back. With
// several ports each port gets such a line (cli/progress_board.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "ui/progress.h"

// What one drawing shows.
struct CProgressLine {
    std::string Label;  // "Programming", "Verifying", "FPGA data", "FPGA algo"
    std::string Unit;   // "records", "bytes"; empty: no counts (a step without a measure)
    std::uint32_t Current = 0;
    std::uint32_t Total = 0;
    std::optional<double> UnitsPerSecond;  // known once the step has run for a moment
};

// The text of the bar line, without line end or control characters, e.g.
// "Programming [###########-------------------]  37%  380/1024 records  812 records/s  0:01 left"
// barWidth: the characters between the brackets.
std::string FormatProgressLine(const CProgressLine& line, int barWidth = 30);

// The size of the console that standard error shows on; 80 by 24 when it cannot be told.
struct CTerminalSize {
    int Columns = 80;
    int Rows = 24;
};
CTerminalSize StandardErrorSize();

// What the engine's readings show, step after step: the line for each reading, with the rate of
// the step measured from its first reading.
class CProgressMeter {
  public:
    using Clock = std::chrono::steady_clock;

    // Takes a reading; true when it begins a new step.
    bool Take(const CProgress& progress, Clock::time_point now);
    // What the reading shows; nothing for a step without a line (RUN_APPLICATION...).
    std::optional<CProgressLine> Describe(const CProgress& progress, Clock::time_point now) const;

  private:
    // The current step's first reading.
    struct CStepStart {
        EProgressStep Step = EProgressStep::None;
        EProgressFile File = EProgressFile::None;
        std::int64_t Done = 0;
        Clock::time_point Time;
    };
    std::optional<CStepStart> Step;
};

class CProgressBar {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kRedrawInterval{200};

    // A disabled bar draws nothing at all (standard error is a pipe or a file).
    CProgressBar(std::FILE* out, bool enabled);

    // True when standard error is a terminal.
    static bool StandardErrorIsTerminal();

    bool IsEnabled() const { return Enabled; }

    // Draws the sample when the last drawing is at least kRedrawInterval old (or the step
    // changed); steps without a bar clear the line.
    void Update(const CProgress& progress, Clock::time_point now);
    // Removes the bar from its line (before a sentence is printed, and at the end).
    void Clear();

  private:
    void Draw(const std::string& text);

    std::FILE* Out;
    bool Enabled;
    bool Drawn = false;
    CProgressMeter Meter;
    std::optional<Clock::time_point> LastDrawing;
};
