// The progress line's text, and when the bar draws and wipes itself.
#include "cli/progress_bar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "engine/updater.h"

namespace {

using std::chrono::milliseconds;

struct CLineCase {
    const char* Name;
    CProgressLine Line;
    std::string Expected;
};

// Test names and failure messages show the case by its name.
void PrintTo(const CLineCase& c, std::ostream* os) {
    *os << c.Name;
}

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

TEST_P(ProgressLine, Formats) {
    EXPECT_EQ(FormatProgressLine(GetParam().Line), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressLine, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<CLineCase>& info) {
                             return std::string(info.param.Name);
                         });

// A bar drawing into a memory file.
class ProgressBarOutput : public ::testing::Test {
  protected:
    ~ProgressBarOutput() override {
        std::fclose(Out);
        free(Buffer);
    }

    std::string Written() {
        std::fflush(Out);
        return std::string(Buffer, Size);
    }

    CProgressSample Programming(std::uint32_t current) const {
        return CProgressSample{PROGRAM_FLASH, current, 1000, 0};
    }

    char* Buffer = nullptr;
    std::size_t Size = 0;
    std::FILE* Out = open_memstream(&Buffer, &Size);
    CProgressBar::Clock::time_point T0 = CProgressBar::Clock::now();
};

TEST_F(ProgressBarOutput, DisabledBarWritesNothing) {
    CProgressBar bar(Out, false);
    bar.Update(Programming(10), T0);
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
    EXPECT_EQ(Written().substr(first.size()),
              "\rProgramming [###############---------------]  50%  500/1000 records  "
              "500 records/s  0:01 left\x1b[K");
}

TEST_F(ProgressBarOutput, ANewStepDrawsAtOnceAndClearWipesOnlyADrawnBar) {
    CProgressBar bar(Out, true);
    bar.Clear();  // nothing drawn yet: nothing to wipe
    EXPECT_EQ(Written(), "");

    bar.Update(Programming(999), T0);
    bar.Update(CProgressSample{READ_CRC, 0, 2, 0}, T0 + milliseconds(10));
    const std::string drawn = Written();
    EXPECT_NE(drawn.find("\rVerifying...\x1b[K"), std::string::npos) << drawn;

    bar.Clear();
    bar.Clear();
    EXPECT_EQ(Written().substr(drawn.size()), "\r\x1b[K");

    // A step without a bar (RUN_APPLICATION) leaves the line clean.
    bar.Update(Programming(1), T0 + milliseconds(2000));
    bar.Update(CProgressSample{RUN_APPLICATION, 0, 0, 0}, T0 + milliseconds(2010));
    EXPECT_EQ(Written().substr(Written().size() - 4), "\r\x1b[K");
}

TEST_F(ProgressBarOutput, FpgaStepsNameTheirFile) {
    CProgressBar bar(Out, true);
    bar.Update(CProgressSample{REQUEST_DATA_FPGA, 256, 2500, 'd'}, T0);
    bar.Update(CProgressSample{REQUEST_DATA_FPGA, 256, 700, 'a'}, T0 + milliseconds(10));
    const std::string written = Written();
    EXPECT_NE(written.find("\rFPGA data [###"), std::string::npos) << written;
    EXPECT_NE(written.find("\rFPGA algo [##########-"), std::string::npos) << written;
}

}  // namespace
