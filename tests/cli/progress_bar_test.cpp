// The progress line's text, when the bar draws and wipes itself, and the board of several ports.
#include "cli/progress_bar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "cli/progress_board.h"

namespace {

using std::chrono::milliseconds;

// File stays at its default here, since only the FPGA steps tell their files apart. The drawn text
// says "records" because of Unit.
CProgress ProgrammingOf(std::int64_t done, std::int64_t total) {
    return {.Step = EProgressStep::Programming,
            .Done = done,
            .Total = total,
            .Unit = EProgressUnit::Records};
}

CProgress FpgaOf(EProgressFile file, std::int64_t done, std::int64_t total) {
    return {.Step = EProgressStep::ServingFpga,
            .Done = done,
            .Total = total,
            .Unit = EProgressUnit::Bytes,
            .File = file};
}

// One row of the formatting table: the input line and the exact text expected for it.
struct CLineCase {
    const char* Name;
    CProgressLine Line;
    std::string Expected;
};

// Test names and failure messages show the case by its name.
void PrintTo(const CLineCase& c, std::ostream* os) {
    *os << c.Name;
}

// Each Line holds the label, the unit, the done and total counts and the rate; {} means no rate is
// known, which drops both the rate and the time left. The bar has 30 cells and rounds down: 3000
// of 20000 is 4.5 cells, drawn as 4. The time left rounds up: 17000 bytes at 2048 per second is
// 8.3 s, shown as 0:09. A total of 0 gives the label and dots, with no bar.
const CLineCase kLineCases[] = {
    {"StepWithoutMeasure", {"Verifying", "", 0, 0, {}}, "Verifying..."},
    {"NoTotalYet", {"Programming", "records", 0, 0, {}}, "Programming..."},
    {"Start",
     {"Programming", "records", 0, 1024, {}},
     "Programming [------------------------------]   0%  0/1024 records"},
    {"HalfWithRate",
     {"Programming", "records", 512, 1024, 256.0},
     "Programming [###############---------------]  50%  512/1024 records  256 records/s  0:02 "
     "left"},
    {"BytesInKiB",
     {"FPGA data", "bytes", 3000, 20000, 2048.0},
     "FPGA data [####--------------------------]  15%  3000/20000 bytes  2.0 KiB/s  0:09 left"},
    {"SlowBytes",
     {"FPGA algo", "bytes", 100, 700, 100.0},
     "FPGA algo [####--------------------------]  14%  100/700 bytes  100 bytes/s  0:06 left"},
    {"MinutesLeft",
     {"Programming", "records", 10, 7210, 60.0},
     "Programming [------------------------------]   0%  10/7210 records  60 records/s  2:00 left"},
    {"PastTheTotalShowsFull",
     {"Programming", "records", 1030, 1026, {}},
     "Programming [##############################] 100%  1026/1026 records"},
};

class ProgressLine : public ::testing::TestWithParam<CLineCase> {};

// The whole string is compared, so a change in spacing, rounding or bar width fails here.
TEST_P(ProgressLine, Formats) {
    EXPECT_EQ(FormatProgressLine(GetParam().Line), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressLine, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<CLineCase>& info) {
                             // gtest takes only letters, digits and underscores in these names,
                             // and each must be unique within the suite, so a new case needs a
                             // Name of that kind.
                             return std::string(info.param.Name);
                         });

// A bar drawing into a memory file.
class ProgressBarOutput : public ::testing::Test {
  protected:
    // The stream is closed before the buffer is freed, because fclose still flushes into it. The
    // memory from open_memstream belongs to the caller, hence the free.
    ~ProgressBarOutput() override {
        std::fclose(Out);
        free(Buffer);
    }

    // Buffer and Size are only up to date after a flush, and the buffer may move as the text
    // grows, so the text is copied out on each call.
    std::string Written() {
        std::fflush(Out);
        return std::string(Buffer, Size);
    }

    static CProgress Programming(std::int64_t done) { return ProgrammingOf(done, 1000); }

    // Members are initialized in the order of declaration: Buffer and Size have to stand before
    // Out, or their initializers would run after open_memstream had been given their addresses.
    char* Buffer = nullptr;
    std::size_t Size = 0;
    std::FILE* Out = open_memstream(&Buffer, &Size);
    // Times are passed to the bar as offsets from T0, so the tests check the redraw interval
    // without sleeping.
    CProgressBar::Clock::time_point T0 = CProgressBar::Clock::now();
};

TEST_F(ProgressBarOutput, DisabledBarWritesNothing) {
    CProgressBar bar(Out, false);
    bar.Update(Programming(10), T0);
    // A full second later an enabled bar would draw again, so the silence comes from the flag and
    // not from the interval.
    bar.Update(Programming(500), T0 + milliseconds(1000));
    bar.Clear();
    EXPECT_EQ(Written(), "");
}

TEST_F(ProgressBarOutput, RedrawsAtMostEveryIntervalAndMeasuresTheRate) {
    CProgressBar bar(Out, true);
    bar.Update(Programming(0), T0);
    bar.Update(Programming(50), T0 + milliseconds(100));  // too soon: skipped
    const std::string first = Written();
    EXPECT_EQ(first, "\rProgramming [------------------------------]   0%  0/1000 records\x1b[K");

    bar.Update(Programming(500), T0 + milliseconds(1000));
    // The rate comes from the counts and the times passed in: 500 records in 1 s since the first
    // update, and the 500 still to do take 1 s more.
    EXPECT_EQ(Written().substr(first.size()),
              "\rProgramming [###############---------------]  50%  500/1000 records  "
              "500 records/s  0:01 left\x1b[K");
}

TEST_F(ProgressBarOutput, ANewStepDrawsAtOnceAndClearWipesOnlyADrawnBar) {
    CProgressBar bar(Out, true);
    bar.Clear();  // nothing drawn yet: nothing to wipe
    EXPECT_EQ(Written(), "");

    bar.Update(Programming(999), T0);
    // Only 10 ms have passed, but a changed step does not wait for the interval. The line shows no
    // bar although Total is 3.
    bar.Update(CProgress{.Step = EProgressStep::Verifying, .Done = 0, .Total = 3},
               T0 + milliseconds(10));
    const std::string drawn = Written();
    EXPECT_NE(drawn.find("\rVerifying...\x1b[K"), std::string::npos) << drawn;

    bar.Clear();
    bar.Clear();
    // Two calls to Clear leave a single wipe: the first one marks the bar as gone and the second
    // finds nothing to remove.
    EXPECT_EQ(Written().substr(drawn.size()), "\r\x1b[K");

    // A step without a bar (starting the application) leaves the line clean.
    bar.Update(Programming(1), T0 + milliseconds(2000));
    bar.Update(CProgress{}, T0 + milliseconds(2010));
    // The wipe is four characters long: carriage return, escape, '[' and 'K'. It too comes within
    // the redraw interval.
    EXPECT_EQ(Written().substr(Written().size() - 4), "\r\x1b[K");
}

TEST_F(ProgressBarOutput, FpgaStepsNameTheirFile) {
    CProgressBar bar(Out, true);
    bar.Update(FpgaOf(EProgressFile::Data, 256, 2500), T0);
    // The step is the same as before and only File differs, yet the line is drawn at once. 256 of
    // 700 fills 10.97 of 30 cells, so 10 are marked.
    bar.Update(FpgaOf(EProgressFile::Algo, 256, 700), T0 + milliseconds(10));
    const std::string written = Written();
    EXPECT_NE(written.find("\rFPGA data [###"), std::string::npos) << written;
    EXPECT_NE(written.find("\rFPGA algo [##########-"), std::string::npos) << written;
}

// The board of several ports: one row each under the printed lines, wiped and drawn again around
// every line, cut to the terminal.
class ProgressBoardOutput : public ::testing::Test {
  protected:
    // The boards are locals of the test bodies, so they are destroyed before these streams are
    // closed.
    ~ProgressBoardOutput() override {
        std::fclose(Out);
        std::fclose(Err);
        free(OutBuffer);
        free(ErrBuffer);
    }

    std::string Written(std::FILE* file, const char* buffer, std::size_t size) {
        std::fflush(file);
        return std::string(buffer, size);
    }
    std::string Err_() { return Written(Err, ErrBuffer, ErrSize); }
    std::string Out_() { return Written(Out, OutBuffer, OutSize); }

    // Columns come first, then rows. The board gets the function itself rather than a fixed size.
    static CTerminalSize Wide() { return {100, 24}; }
    static CTerminalSize Narrow() { return {50, 24}; }
    static CTerminalSize Short() { return {100, 4}; }

    char* OutBuffer = nullptr;
    std::size_t OutSize = 0;
    char* ErrBuffer = nullptr;
    std::size_t ErrSize = 0;
    std::FILE* Out = open_memstream(&OutBuffer, &OutSize);
    std::FILE* Err = open_memstream(&ErrBuffer, &ErrSize);
    // Streams is built from Out and Err and so has to be declared after both.
    CConsoleStreams Streams{Out, Err};
    CProgressBoard::Clock::time_point T0 = CProgressBoard::Clock::now();
};

// Moves up two rows, returns to the first column and erases to the end of the screen. The 2 is the
// height of the block, so it fits only a board showing two rows.
constexpr const char* kWipeTwo = "\x1b[2A\r\x1b[J";

TEST_F(ProgressBoardOutput, RowsStayUnderTheLinesAndAreRedrawnInPlace) {
    CProgressBoard board(Streams, {"/dev/a", "/dev/bb"}, true, Wide);
    board.StepChanged(0, EUpdateStep::Connecting);
    // The first drawing has no wipe in front of it, as there is no block yet. Names are padded to
    // the longest one, and a port without a step shows as waiting.
    EXPECT_EQ(Err_(), "/dev/a   Connecting...\n/dev/bb  Waiting...\n");

    // A line wipes the block first and draws it again after.
    std::size_t before = Err_().size();
    // The line goes to standard output while the wipe and the redraw go to standard error. Writing
    // through Streams is what lets the board step aside; a direct write to Out would land in the
    // block.
    Streams.WriteOut("/dev/a: Device connected");
    EXPECT_EQ(Out_(), "/dev/a: Device connected\n");
    EXPECT_EQ(Err_().substr(before),
              std::string(kWipeTwo) + "/dev/a   Connecting...\n/dev/bb  Waiting...\n");

    before = Err_().size();
    board.Update(1, ProgrammingOf(250, 1000), T0);
    board.Update(1, ProgrammingOf(300, 1000), T0 + milliseconds(10));  // soon
    // Exactly one redraw is expected for the two updates. The board's bar has 20 cells, so 250 of
    // 1000 marks 5.
    EXPECT_EQ(Err_().substr(before),
              std::string(kWipeTwo) + "/dev/a   Connecting...\n" +
                  "/dev/bb  Programming [#####---------------]  25%  250/1000 records\n");
    board.Ended(0, "failed: no-response");
    EXPECT_NE(Err_().find("/dev/a   failed: no-response\n/dev/bb  Programming ["),
              std::string::npos);

    // Gone for good: the summary follows on a clean screen.
    board.Close();
    // The wipe is eight characters long, and nothing may be drawn after it.
    EXPECT_EQ(Err_().substr(Err_().size() - 8), kWipeTwo);
    before = Err_().size();
    Streams.WriteOut("Port  Result");
    EXPECT_EQ(Err_().size(), before);
}

TEST_F(ProgressBoardOutput, RowsFitTheTerminal) {
    CProgressBoard narrow(Streams, {"/dev/ttyUSB0"}, true, Narrow);
    narrow.Update(0, ProgrammingOf(0, 1000), T0);
    narrow.Update(0, ProgrammingOf(500, 1000), T0 + milliseconds(2000));
    // The rate and the time left give way first, then the row is cut short of the last column.
    const std::string rows = Err_();
    // The last escape is the three-character "\x1b[J", so the text after it is the newest row. Of
    // 50 columns 49 are used: the name and its gap take 14, the label 12 and the bar 22, which
    // leaves one space and cuts off the percentage.
    EXPECT_EQ(rows.substr(rows.rfind('\x1b') + 3),
              std::string("/dev/ttyUSB0  Programming [##########----------]  50%  500/1000 "
                          "records")
                      .substr(0, 49) +
                  "\n");
    // Both boards share Streams and live until the end of the test, so the first is closed before
    // the second begins to draw.
    narrow.Close();

    CProgressBoard many(Streams, {"/dev/a", "/dev/b", "/dev/c", "/dev/d"}, true, Short);
    const std::size_t before = Err_().size();
    many.StepChanged(3, EUpdateStep::Erasing);
    // Four terminal rows leave room for one port and the line that counts the others. The step
    // that changed belongs to a hidden port, so its "Erasing" does not show.
    EXPECT_EQ(Err_().substr(before), "/dev/a  Waiting...\n... and 3 more ports\n");
}

TEST_F(ProgressBoardOutput, DisabledBoardDrawsNothing) {
    CProgressBoard board(Streams, {"/dev/a", "/dev/b"}, false, Wide);
    board.StepChanged(0, EUpdateStep::Connecting);
    board.Update(1, ProgrammingOf(250, 1000), T0);
    // A disabled board must still let printed lines through unchanged.
    Streams.WriteOut("line");
    board.Ended(0, "succeeded");
    board.Close();
    EXPECT_EQ(Err_(), "");
    EXPECT_EQ(Out_(), "line\n");
}

}  // namespace
