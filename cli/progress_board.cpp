/*
 * Keeps a block of rows, one per port, under the ordinary output of a terminal. StepChanged,
 * Update and Ended change one row under the streams' lock and then redraw the whole block, with
 * RowText choosing what a row shows. Being the streams' overlay, the board is also wiped and drawn
 * around printed lines. Wipe relies on the cursor standing just below the block, where Draw leaves
 * it, so nothing else may be written in between, and a block on the screen must be wiped before
 * the next Draw.
 */
#include "cli/progress_board.h"

#include <algorithm>

namespace {

const char* StepLabel(EUpdateStep step) {
    switch (step) {
        case EUpdateStep::None:
            return "";
        case EUpdateStep::OpeningPort:
            return "Opening the port...";
        case EUpdateStep::Connecting:
            return "Connecting...";
        case EUpdateStep::CheckingFirmware:
            return "Comparing the firmware...";
        case EUpdateStep::Erasing:
            return "Erasing...";
        case EUpdateStep::Programming:
            return "Programming...";
        case EUpdateStep::Verifying:
            return "Verifying...";
        case EUpdateStep::StartingApplication:
            return "Starting the application...";
        case EUpdateStep::ServingFpga:
            return "Serving the FPGA files...";
    }
    return "";
}

}  // namespace

CProgressBoard::CProgressBoard(CConsoleStreams& streams, std::vector<std::string> ports,
                               bool enabled, CTerminalSize (*size)())
    : Streams(streams), Terminal(streams.GetErr()), Shown(enabled), Size(size) {
    for (std::string& port : ports) {
        PortWidth = std::max(PortWidth, port.size());
        Rows.push_back(CRow{std::move(port), "Waiting...", std::nullopt, "", {}});
    }
    // Registered only after the rows and PortWidth are complete, as a printed line can call Draw
    // from here on.
    if (Shown) {
        Streams.SetOverlay(this);
    }
}

CProgressBoard::~CProgressBoard() {
    Close();
}

void CProgressBoard::StepChanged(std::size_t row, EUpdateStep step) {
    if (!Shown) {
        return;
    }
    Streams.Locked([&] {
        Rows[row].Step = StepLabel(step);
        // Without a reading RowText falls back to the step's label, so the old step's counts do
        // not linger.
        Rows[row].Progress.reset();
        Redraw();
    });
}

void CProgressBoard::Update(std::size_t row, const CProgress& progress, Clock::time_point now) {
    if (!Shown) {
        return;
    }
    Streams.Locked([&] {
        CRow& port = Rows[row];
        const bool newStep = port.Meter.Take(progress, now);
        // The row is brought up to date even when no redraw is due. LastDrawing is shared by all
        // rows, so another port's redraw may be the one that shows this reading.
        port.Progress = port.Meter.Describe(progress, now);
        if (newStep || !LastDrawing || now - *LastDrawing >= kRedrawInterval) {
            LastDrawing = now;
            Redraw();
        }
    });
}

void CProgressBoard::Ended(std::size_t row, const std::string& result) {
    if (!Shown) {
        return;
    }
    Streams.Locked([&] {
        Rows[row].Result = result;
        Redraw();
    });
}

void CProgressBoard::Close() {
    if (!Shown) {
        return;
    }
    // Closed turns later calls of Draw into no-ops, including those that come before the overlay
    // is removed. A second Close, as from the destructor, finds no drawn lines and erases nothing.
    Streams.Locked([&] {
        Wipe();
        Closed = true;
    });
    Streams.SetOverlay(nullptr);
}

std::string CProgressBoard::RowText(const CRow& row, std::size_t width) const {
    const std::string port = row.Port + std::string(PortWidth - row.Port.size(), ' ') + "  ";
    // A result outranks the last reading, which stays stored after the port has ended. PortWidth
    // is the longest name, so the padding above cannot go below zero.
    if (!row.Result.empty() || !row.Progress) {
        return (port + (!row.Result.empty() ? row.Result : row.Step)).substr(0, width);
    }
    std::string text = port + FormatProgressLine(*row.Progress, kBarWidth);
    if (text.size() > width) {
        // The rate and the time left go first.
        CProgressLine counts = *row.Progress;
        counts.UnitsPerSecond.reset();
        text = port + FormatProgressLine(counts, kBarWidth);
    }
    return text.substr(0, width);
}

void CProgressBoard::Wipe() {
    // Terminals commonly treat a move up by 0 as a move by 1, which would erase a line that is not
    // the board's.
    if (DrawnLines == 0) {
        return;
    }
    // Up to the block's first line, then erase to the end of the screen.
    std::fprintf(Terminal, "\x1b[%dA\r\x1b[J", DrawnLines);
    std::fflush(Terminal);
    DrawnLines = 0;
}

void CProgressBoard::Draw() {
    if (Closed) {
        return;
    }
    const CTerminalSize size = Size();
    // A line as wide as the terminal would wrap and push the block out of place.
    const auto width = static_cast<std::size_t>(std::max(size.Columns - 1, 1));
    // Leave a line for the cursor and one of the lines above in sight.
    const auto fit = static_cast<std::size_t>(std::max(size.Rows - 2, 1));
    std::string block;
    int lines = 0;
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        std::string text = RowText(Rows[i], width);
        // The last line that fits stands for the rest: with 24 terminal rows fit is 22, so 30
        // ports give 21 rows and "... and 9 more ports" (30 - 21).
        if (Rows.size() > fit && i + 1 == fit) {
            text = ("... and " + std::to_string(Rows.size() - i) + " more ports").substr(0, width);
        }
        // Each row ends its line, which leaves the cursor below the block and makes the line count
        // exactly the distance Wipe has to move up.
        block += text + "\n";
        ++lines;
        if (Rows.size() > fit && i + 1 == fit) {
            break;
        }
    }
    std::fputs(block.c_str(), Terminal);
    std::fflush(Terminal);
    DrawnLines = lines;
}

void CProgressBoard::Redraw() {
    Wipe();
    Draw();
}
