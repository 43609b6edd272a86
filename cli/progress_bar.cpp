/*
 * Turns progress readings into one line of text and redraws that line in place on a stream. A
 * reading goes first to CProgressMeter::Take, which notes where the current step began, then to
 * Describe, which adds a rate measured from that point; FormatProgressLine makes the text. Take
 * has to see a reading before Describe does, or the rate of a new step would be counted from the
 * start of the previous one. CProgressBar adds the throttling, the drawing and the clearing, and
 * takes no lock of its own.
 */
#include "cli/progress_bar.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>

namespace {

// A rate measured over less than this is mostly noise.
constexpr std::chrono::milliseconds kRateWarmUp{500};

// Bytes from 1024 per second up are shown in KiB with one decimal, so 1536 gives "1.5 KiB/s";
// anything else is a whole number with its unit.
std::string FormatRate(double perSecond, const std::string& unit) {
    char text[48];
    if (unit == "bytes" && perSecond >= 1024.0) {
        std::snprintf(text, sizeof text, "%.1f KiB/s", perSecond / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.0f %s/s", perSecond, unit.c_str());
    }
    return text;
}

std::string FormatTimeLeft(double seconds) {
    // Rounded up, so a step with work left never shows 0:00: 644 records at 812 per second are
    // 0.79 s and give "0:01". Minutes are not split into hours; 3725 s gives "62:05".
    const auto whole = static_cast<long long>(std::ceil(seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld left", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::string FormatProgressLine(const CProgressLine& line, int barWidth) {
    // Returning here for a zero total also keeps the division below defined.
    if (line.Unit.empty() || line.Total == 0) {
        return line.Label + "...";
    }
    // A reading past its total would make barWidth - filled negative, which turns into a huge
    // length as size_t, and would wrap the unsigned subtraction in the time left.
    const std::uint32_t current = std::min(line.Current, line.Total);
    const double fraction = static_cast<double>(current) / line.Total;
    // Both values are cut, not rounded: 380 of 1024 at width 30 is 11.13, so 11 marks, and 37%.
    // 100% therefore appears only when the step is complete.
    const int filled = static_cast<int>(fraction * barWidth);
    const int percent = static_cast<int>(fraction * 100.0);

    std::string text = line.Label + " [";
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(barWidth - filled), '-');
    char counts[96];
    std::snprintf(counts, sizeof counts, "] %3d%%  %u/%u %s", percent, current, line.Total,
                  line.Unit.c_str());
    text += counts;
    // The time left divides by the rate, so a step that has not moved shows neither of the two.
    if (line.UnitsPerSecond && *line.UnitsPerSecond > 0.0) {
        text += "  " + FormatRate(*line.UnitsPerSecond, line.Unit);
        text += "  " + FormatTimeLeft((line.Total - current) / *line.UnitsPerSecond);
    }
    return text;
}

CProgressBar::CProgressBar(std::FILE* out, bool enabled) : Out(out), Enabled(enabled) {}

bool CProgressBar::StandardErrorIsTerminal() {
#ifdef _WIN32
    // The C runtime's isatty is also true for NUL; only a console has a console mode. The bar
    // redraws its line with a VT erase, which the console must be asked to honour.
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == nullptr || error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode)) {
        return false;
    }
    // A console that cannot be switched to VT sequences counts as no terminal, since the erase
    // codes would appear as text.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

CTerminalSize StandardErrorSize() {
    CTerminalSize size;
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        // The window's edges are inclusive, hence the + 1: columns 0 to 119 are 120 wide.
        size.Columns = info.srWindow.Right - info.srWindow.Left + 1;
        size.Rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    }
#else
    winsize window{};
    // A terminal may answer the call with a size of zero; the defaults then stay.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
        size.Columns = window.ws_col;
        size.Rows = window.ws_row;
    }
#endif
    return size;
}

bool CProgressMeter::Take(const CProgress& progress, Clock::time_point now) {
    // The file is compared too, because both FPGA files are served within one step and each needs
    // its own start for the rate.
    const bool newStep = !Step || Step->Step != progress.Step || Step->File != progress.File;
    if (newStep) {
        // Done is kept as well as the time, so work finished before the first reading does not
        // inflate the rate.
        Step = CStepStart{progress.Step, progress.File, progress.Done, now};
    }
    return newStep;
}

std::optional<CProgressLine> CProgressMeter::Describe(const CProgress& progress,
                                                      Clock::time_point now) const {
    CProgressLine line;
    switch (progress.Step) {
        case EProgressStep::Programming:
            line.Label = "Programming";
            line.Unit = "records";
            break;
        case EProgressStep::ServingFpga:
            line.Label = progress.File == EProgressFile::Algo ? "FPGA algo" : "FPGA data";
            line.Unit = "bytes";
            break;
        case EProgressStep::Verifying:
            line.Label = "Verifying";  // counts transmissions, not work: no measure
            return line;
        case EProgressStep::Erasing:
            line.Label = "Erasing";
            return line;
        case EProgressStep::None:
            return std::nullopt;
    }
    line.Current = static_cast<std::uint32_t>(progress.Done);
    line.Total = static_cast<std::uint32_t>(progress.Total);
    // The warm-up also keeps the divisor at half a second or more. A count that has fallen below
    // the step's start gives no rate instead of a negative one.
    if (Step && now - Step->Time >= kRateWarmUp && progress.Done >= Step->Done) {
        const double seconds = std::chrono::duration<double>(now - Step->Time).count();
        line.UnitsPerSecond = static_cast<double>(progress.Done - Step->Done) / seconds;
    }
    return line;
}

void CProgressBar::Update(const CProgress& progress, Clock::time_point now) {
    if (!Enabled) {
        return;
    }
    // Take runs before the interval check so that a new step is noticed, and drawn, even right
    // after another drawing.
    const bool newStep = Meter.Take(progress, now);
    if (!newStep && LastDrawing && now - *LastDrawing < kRedrawInterval) {
        return;
    }
    LastDrawing = now;
    const std::optional<CProgressLine> line = Meter.Describe(progress, now);
    if (!line) {
        Clear();
        return;
    }
    Draw(FormatProgressLine(*line));
}

void CProgressBar::Draw(const std::string& text) {
    // Back to the line's start, the text, then erase whatever a longer drawing left behind.
    std::fprintf(Out, "\r%s\x1b[K", text.c_str());
    // The text has no line end, so a buffered stream could hold it back without the flush.
    std::fflush(Out);
    Drawn = true;
}

void CProgressBar::Clear() {
    // Only a drawn bar is erased, so repeated calls write nothing. LastDrawing is left alone: the
    // bar comes back when the next redraw is due.
    if (!Enabled || !Drawn) {
        return;
    }
    std::fputs("\r\x1b[K", Out);
    std::fflush(Out);
    Drawn = false;
}
