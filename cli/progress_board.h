// The progress of several ports on a terminal: one line per port, kept under the lines the ports
// print and redrawn in place, as package managers show parallel downloads:
//
//   /dev/ttyUSB0  Programming [#########-----------]  45%  461/1026 records  812 records/s  0:01
//   left /dev/ttyUSB1  Connecting... /dev/ttyUSB2  failed: no-response
//
// It draws on standard error, only when that is a terminal (never in a pipe, nor with --json),
// through the console streams whose lock it shares: a line printed on either stream wipes the
// block first and draws it again after. Each port's thread updates its own row.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/console_streams.h"
#include "cli/progress_bar.h"
#include "ui/update_outcome.h"

class CProgressBoard : public CConsoleOverlay {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kRedrawInterval{200};
    static constexpr int kBarWidth = 20;

    // One row per port, in the order given. A disabled board draws nothing; size is read on each
    // drawing (rows are cut to the terminal's width, and there are never more than fit).
    CProgressBoard(CConsoleStreams& streams, std::vector<std::string> ports, bool enabled,
                   CTerminalSize (*size)() = StandardErrorSize);
    // Wipes the block and leaves the streams.
    ~CProgressBoard() override;
    CProgressBoard(const CProgressBoard&) = delete;
    CProgressBoard& operator=(const CProgressBoard&) = delete;

    // The port's update entered a step.
    void StepChanged(std::size_t row, EUpdateStep step);
    // A reading of the port's engine; redrawn at most every kRedrawInterval, at once for a new
    // step.
    void Update(std::size_t row, const CProgress& progress, Clock::time_point now);
    // The port's run is over; result is what the summary will say ("succeeded").
    void Ended(std::size_t row, const std::string& result);
    // Wipes the block for good (before the summary is printed).
    void Close();

    // CConsoleOverlay
    void Wipe() override;
    void Draw() override;

  private:
    struct CRow {
        std::string Port;
        std::string Step;                       // "Connecting..."
        std::optional<CProgressLine> Progress;  // the meter's line, when the step has one
        std::string Result;                     // once ended
        CProgressMeter Meter;
    };

    // The row as drawn, at most width characters.
    std::string RowText(const CRow& row, std::size_t width) const;
    // With the streams' lock held.
    void Redraw();

    CConsoleStreams& Streams;
    std::FILE* const Terminal;
    const bool Shown;
    bool Closed = false;  // from here on, with the streams' lock held like the rows
    CTerminalSize (*const Size)();
    std::vector<CRow> Rows;
    std::size_t PortWidth = 0;
    int DrawnLines = 0;  // lines of the block on the screen, above the cursor
    std::optional<Clock::time_point> LastDrawing;
};
