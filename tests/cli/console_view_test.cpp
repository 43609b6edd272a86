// The console view and the text reporter: sentences as lines (prefixed with the port when
// several run).
#include "runner/console_view.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/console_streams.h"
#include "cli/progress_bar.h"
#include "cli/text_reporter.h"
#include "engine/updater.h"

namespace {

// Captures both output streams in memory: sentences are read back from Out, the bar and the error
// lines from BarOut.
class ConsoleView : public ::testing::Test {
  protected:
    ~ConsoleView() override {
        // The stream must be closed before its buffer is freed, because closing still flushes into
        // the buffer and may move it. The buffer belongs to the caller, so fclose does not release
        // it.
        std::fclose(Out);
        std::free(Buffer);
        std::fclose(BarOut);
        std::free(BarBuffer);
    }
    // Takes the buffer and size by reference because open_memstream brings them up to date only on
    // a flush or close. Copies made at the call would hold the values from before the fflush.
    std::string Written(std::FILE* file, char* const& buffer, const std::size_t& size) {
        std::fflush(file);
        return std::string(buffer, size);
    }

    // Members are initialized in declaration order, so each pointer and size must stand before the
    // stream that writes to them.
    char* Buffer = nullptr;
    std::size_t Size = 0;
    std::FILE* Out = open_memstream(&Buffer, &Size);
    char* BarBuffer = nullptr;
    std::size_t BarSize = 0;
    std::FILE* BarOut = open_memstream(&BarBuffer, &BarSize);
};

TEST_F(ConsoleView, EverySentenceIsOneLineInOrder) {
    CConsoleStreams streams(Out, BarOut);
    CTextReporter reporter(streams, "");
    CConsoleView view(reporter);
    view.AppendLog("MCU erased");
    view.AppendLog("Programming MCU in progress...");
    EXPECT_EQ(Written(Out, Buffer, Size), "MCU erased\nProgramming MCU in progress...\n");
}

TEST_F(ConsoleView, ASentenceWipesTheBarFirst) {
    CProgressBar bar(BarOut, true);
    CConsoleStreams streams(Out, BarOut);
    CTextReporter reporter(streams, "", &bar);
    CConsoleView view(reporter);
    bar.Update({.Step = EProgressStep::Programming,
                .Done = 10,
                .Total = 100,
                .Unit = EProgressUnit::Records},
               CProgressBar::Clock::now());
    // Kept as a copy, so that its length marks where the bytes added by the sentence begin.
    const std::string drawn = Written(BarOut, BarBuffer, BarSize);
    ASSERT_FALSE(drawn.empty());
    view.AppendLog("Programming MCU completed");
    // A carriage return, then the terminal sequence that erases to the end of the line.
    EXPECT_EQ(Written(BarOut, BarBuffer, BarSize).substr(drawn.size()), "\r\x1b[K");
    EXPECT_EQ(Written(Out, Buffer, Size), "Programming MCU completed\n");
}

TEST_F(ConsoleView, SeveralPortsPrefixTheirLinesAndErrors) {
    CConsoleStreams streams(Out, BarOut);
    CTextReporter reporter(streams, "/dev/ttyUSB1: ");
    CConsoleView view(reporter);
    view.AppendLog("MCU erased");
    reporter.Error("Unable to open COM port: Permission denied");
    EXPECT_EQ(Written(Out, Buffer, Size), "/dev/ttyUSB1: MCU erased\n");
    // The program's name comes before the port prefix, and the error leaves Out untouched.
    EXPECT_EQ(Written(BarOut, BarBuffer, BarSize),
              "varnel-flash: /dev/ttyUSB1: Unable to open COM port: Permission denied\n");
}

TEST_F(ConsoleView, ProgressTimerIsRemembered) {
    CConsoleStreams streams(Out, BarOut);
    CTextReporter reporter(streams, "");
    CConsoleView view(reporter);
    EXPECT_FALSE(view.IsProgressTimerStarted());
    view.StartProgressTimer();
    EXPECT_TRUE(view.IsProgressTimerStarted());
}

}  // namespace
