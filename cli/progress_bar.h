// The progress bar of varnel-flash: one line on standard error, redrawn in place, only when
// standard error is a terminal. It shows the step the engine is on (from GetProgress): percent,
// records or bytes, the rate and the time left. Sentences never mix with it: the console view
// clears the bar's line before it prints one, and the next redraw brings the bar back.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// One reading of the engine.
struct CProgressSample {
    std::uint8_t Command = 0;  // GetLastSentCommand
    std::uint32_t Current = 0;
    std::uint32_t Total = 0;
    char VmeType = 0;  // the file of the last FPGA chunk ('a' or 'd')
};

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
std::string FormatProgressLine(const CProgressLine& line);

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
    void Update(const CProgressSample& sample, Clock::time_point now);
    // Removes the bar from its line (before a sentence is printed, and at the end).
    void Clear();

  private:
    // Rate of the current step, measured from the first reading of the step.
    struct CStepStart {
        std::uint8_t Command = 0;
        char VmeType = 0;
        std::uint32_t Current = 0;
        Clock::time_point Time;
    };

    std::optional<CProgressLine> Describe(const CProgressSample& sample,
                                          Clock::time_point now) const;
    void Draw(const std::string& text);

    std::FILE* Out;
    bool Enabled;
    bool Drawn = false;
    std::optional<CStepStart> Step;
    std::optional<Clock::time_point> LastDrawing;
};
