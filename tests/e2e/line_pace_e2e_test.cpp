// Blocks and FPGA chunks at the line's pace: varnel-flash's session, with its engine, worker and
// serial port, against the simulator paced at 460800 baud, whose device answers each frame only
// once the frame's line time has passed (plus its own work). Each exchange must cost its line
// time and the device's work, not a turn of the 20 ms tick. The bounds are generous: they hold
// under the sanitizers on a loaded machine, and a loop that waits for its tick misses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/log.h"
#include "cli/text_reporter.h"
#include "runner/flash_session.h"
#include "sim/device_simulator.h"
#include "tests/e2e/exchange_times.h"
#include "tests/engine/hex_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct CPaceCase {
    const char* Name;
    unsigned ProgramDelayMs;
    std::size_t FpgaBytes;  // each file; 0: time the PROGRAM_FLASH blocks
    double LineAndWorkMs;   // what one exchange costs on the line and in the device
    double BoundMs;         // the median it must stay under (a 20 ms turn costs at least 20)
};

void PrintTo(const CPaceCase& c, std::ostream* os) {
    *os << c.Name;
}

class LinePaceTest : public ::testing::TestWithParam<CPaceCase> {};

TEST_P(LinePaceTest, EachExchangeCostsItsLineTimeNotATurn) {
    const CPaceCase& c = GetParam();
    CTempDir dir;
    CNullTraceSink noTrace;
    CTraceSink* previous = SetTraceSink(&noTrace);

    CDeviceConfig config;
    config.LineBaud = 460800;
    config.EraseDelayMs = 0;
    config.ProgramDelayMs = c.ProgramDelayMs;
    config.AppStartDelayMs = 0;  // the application asks at once
    config.PullFpgaFiles = c.FpgaBytes > 0;
    config.ChunkSize = 256;
    CFlashSessionSettings settings;
    const Bytes firmware = RandomBytes(c.FpgaBytes > 0 ? 2048 : 24 * 1024, 5);
    settings.Job.HexPath = FirmwareHexFile(dir, firmware);
    if (c.FpgaBytes > 0) {
        const Bytes algo = RandomBytes(c.FpgaBytes, 6);
        const Bytes data = RandomBytes(c.FpgaBytes, 7);
        settings.Job.AlgoPath = dir.Write("algo.vme", algo);
        settings.Job.DataPath = dir.Write("data.vme", data);
        config.AlgoFile = algo;
        config.DataFile = data;
    }
    CDeviceSimulator device(config);
    ASSERT_TRUE(device.StartOnPty()) << device.LastError();
    settings.PortPath = device.SlavePath();

    std::FILE* quiet = std::fopen("/dev/null", "w");
    int code = -1;
    {
        CConsoleStreams streams(quiet, quiet);
        CTextReporter reporter(streams, "");
        CFlashSession session(settings, reporter);
        code = session.Run();
    }
    std::fclose(quiet);
    SetTraceSink(previous);
    device.WaitForApplication(std::chrono::seconds(2));
    device.Stop();
    ASSERT_EQ(code, 0);

    // The device's own times: when each exchange's frame from the device side began.
    ExchangeTimes times;
    if (c.FpgaBytes == 0) {
        times = ProgramBlockTimes(device);
        EXPECT_EQ(device.FlashBytes(0x9D000000, static_cast<std::uint32_t>(firmware.size())),
                  firmware);
    } else {
        times = FpgaRequestTimes(device);
        EXPECT_EQ(device.FpgaStatus().Phase, EFpgaPhase::Complete);
    }
    ASSERT_GE(times.size(), 20u);
    // The typical exchange (the median, so that a loaded machine's stray delays and the short
    // last frames do not count): never faster than the line and the device allow, and far from
    // a turn of the tick.
    const double median = MedianIntervalMs(times);
    EXPECT_GE(median, c.LineAndWorkMs);
    EXPECT_LT(median, c.BoundMs) << times.size() << " exchanges";
}

// A block: ~245 wire bytes out, 5 back; an FPGA exchange: a 10-byte request, a 266-byte answer.
INSTANTIATE_TEST_SUITE_P(
    Paced, LinePaceTest,
    ::testing::Values(CPaceCase{"Blocks", 0, 0, 5.0, 12.0},
                      CPaceCase{"BlocksAnsweredAfterTheReadWindow", 7, 0, 12.0, 17.0},
                      CPaceCase{"FpgaChunks", 0, 16 * 1024, 5.5, 12.0}),
    [](const ::testing::TestParamInfo<CPaceCase>& info) { return std::string(info.param.Name); });

// A block longer on the line than its answer's time-out: 64-byte records at 9600 bit/s make each
// block about 0.8 s of line time against 500 ms. The wait counts from when the frame has left the
// host, so every block goes out once; counted from the write (which a buffering port returns
// from at once) each would be sent again before the device had even read it.
TEST(LinePaceSlowLine, ABlockLongerOnTheLineThanItsTimeOutGoesOutOnce) {
    CTempDir dir;
    CNullTraceSink noTrace;
    CTraceSink* previous = SetTraceSink(&noTrace);
    CDeviceConfig config;
    config.LineBaud = 9600;
    config.EraseDelayMs = 0;
    config.AppStartDelayMs = 0;
    config.PullFpgaFiles = false;
    const Bytes firmware = RandomBytes(3 * 11 * 64, 9);  // three blocks of eleven records
    std::string hex = HexLine(HexRecordBytes(4, 0, {0x9D, 0x00}));
    for (std::size_t at = 0; at < firmware.size(); at += 64) {
        const auto first = firmware.begin() + static_cast<std::ptrdiff_t>(at);
        hex += HexLine(HexRecordBytes(0, static_cast<std::uint16_t>(at), Bytes(first, first + 64)));
    }
    CFlashSessionSettings settings;
    settings.Job.HexPath = dir.Write("long-records.hex", hex + HexLine(HexRecordBytes(1, 0, {})));
    settings.Job.BaudIndex = 0;  // 9600
    CDeviceSimulator device(config);
    ASSERT_TRUE(device.StartOnPty()) << device.LastError();
    settings.PortPath = device.SlavePath();

    std::FILE* quiet = std::fopen("/dev/null", "w");
    int code = -1;
    {
        CConsoleStreams streams(quiet, quiet);
        CTextReporter reporter(streams, "");
        CFlashSession session(settings, reporter);
        code = session.Run();
    }
    std::fclose(quiet);
    SetTraceSink(previous);
    device.Stop();
    ASSERT_EQ(code, 0);
    EXPECT_EQ(device.FlashBytes(0x9D000000, static_cast<std::uint32_t>(firmware.size())), firmware);
    // Every block once: a block sent again would arrive twice, byte for byte.
    std::vector<FrameBytes> blocks;
    for (const CReceivedFrame& frame : device.ReceivedFrames()) {
        if (!frame.Payload.empty() && frame.Payload[0] == kProgramFlash) {
            blocks.push_back(frame.Payload);
        }
    }
    ASSERT_GE(blocks.size(), 3u);
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(std::adjacent_find(blocks.begin(), blocks.end()), blocks.end());
}

}  // namespace
