// varnel-dialog-bench: what the dialog costs the user. Prints the time from nothing to the window
// on screen, then what one more line costs the log box once it holds 50,000 lines: the append
// itself, and the append with the repaint it causes.
//
//   varnel-dialog-bench [LINES [SAMPLES]]      (QT_QPA_PLATFORM=offscreen when no display is set)
#include <QApplication>
#include <QPlainTextEdit>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/qt/varnel_dlg.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the event loop until the window system exposes the window, for 10 seconds at most, then
// paints at once so that the first paint falls inside the caller's timing.
void WaitUntilShown(QWidget& window) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while ((window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) &&
           Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    window.repaint();
}

struct CFigures {
    double Median;
    double P99;
    double Max;
};

// Takes a copy because it sorts, and needs at least one sample. The index is cut down: of 500
// samples the median is index 249 and p99 index 494.
CFigures Summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
    };
    return {at(0.5), at(0.99), samples.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 500;
    // Has to happen before QApplication is constructed, which is when Qt picks its platform
    // plugin. A platform the user has set is left alone.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    // Started before QApplication, so Qt's own start-up counts as part of opening the window.
    const auto start = Clock::now();
    QApplication application(argc, argv);
    CVarnelDlgSettings settings;
    settings.Ports = std::vector<std::string>{"/nonexistent/varnel-bench-port"};
    settings.EndTrace = [] {};
    CVarnelDlg dialog(settings);
    dialog.show();
    WaitUntilShown(dialog);
    const double openMs = MsSince(start);
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("window open (application, dialog, first paint): %.1f ms\n", openMs);

    // Found by object name, which must match the dialog's, as the pointer is used below without a
    // check.
    auto* log = dialog.findChild<QPlainTextEdit*>(QStringLiteral("LogBox"));
    const auto fillStart = Clock::now();
    for (int i = 0; i < lines; ++i) {
        dialog.AppendLog("Bootloader firmware version 1." + std::to_string(i % 100));
    }
    // Runs the work the fill has queued, so that it counts as filling and does not burden the
    // first sample.
    QCoreApplication::processEvents();
    std::printf("filling %d lines: %.0f ms (%zu characters)\n", lines, MsSince(fillStart),
                dialog.GetLogText().size());

    std::vector<double> append;
    std::vector<double> appendAndPaint;
    for (int i = 0; i < samples; ++i) {
        // Each turn appends two lines, so 500 samples add 1,000 lines to the filled box while it
        // is being measured.
        auto t = Clock::now();
        dialog.AppendLog("Programming MCU in progress...");
        append.push_back(MsSince(t));
        t = Clock::now();
        dialog.AppendLog("Programming MCU completed");
        // Paints immediately instead of queueing an update, which keeps the cost inside this
        // sample; the events handled next leave less behind for the following append.
        log->viewport()->repaint();
        QCoreApplication::processEvents();
        appendAndPaint.push_back(MsSince(t));
    }
    const CFigures a = Summarise(append);
    const CFigures p = Summarise(appendAndPaint);
    std::printf("one more line at %d lines, %d samples each:\n", lines, samples);
    std::printf("  append:          median %.3f ms  p99 %.3f ms  max %.3f ms\n", a.Median, a.P99,
                a.Max);
    std::printf("  append + repaint: median %.3f ms  p99 %.3f ms  max %.3f ms\n", p.Median, p.P99,
                p.Max);
    return 0;
}
