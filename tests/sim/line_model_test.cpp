// The paced line as a real device sees it: a frame is complete only once the line has carried its
// last byte, however long the line was idle before, and the answer comes after the device's own
// work and the answer's line time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "sim/line_noise.h"
#include "sim/line_pacer.h"
#include "tests/sim/sim_fixture.h"

namespace {
namespace {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double LineMs(std::size_t bytes, unsigned baud) {
    return bytes * 10.0 * 1000.0 / baud;
}

// A PROGRAM_FLASH frame of about the engine's block size: an address record and eleven 16-byte
// data records (0x55: nothing to escape).
Bytes ProgramBlock() {
    Bytes payload{0x03};
    const Bytes ela = HexRecord(4, 0, {0x9D, 0x00});
    payload.insert(payload.end(), ela.begin(), ela.end());
    for (std::uint16_t i = 0; i < 11; ++i) {
        const Bytes record =
            HexRecord(0, static_cast<std::uint16_t>(0x2000 + 16 * i), Bytes(16, 0x55));
        payload.insert(payload.end(), record.begin(), record.end());
    }
    return HostFrame(payload);
}

struct LineCase {
    const char* Name;
    unsigned Baud;
    unsigned ProgramDelayMs;
    bool BigFrame;  // a PROGRAM_FLASH block, else READ_BOOT_INFO
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.Name;
}

class SimLineModelTest : public SimFixture, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SimLineModelTest, AnswerNeverComesBeforeTheFrameCouldHaveArrived) {
    const LineCase& c = GetParam();
    Configuration.LineBaud = c.Baud;
    Configuration.ProgramDelayMs = c.ProgramDelayMs;
    Start();
    // The first exchange erases; each later one comes after an idle spell, when a token bucket
    // would let the whole frame in at once.
    ASSERT_EQ(Exchange(kEraseFlashFrame, kEraseAnswer.size()), kEraseAnswer);
    const Bytes frame = c.BigFrame ? ProgramBlock() : kReadBootInfoFrame;
    const Bytes& answer = c.BigFrame ? kProgramAnswer : kBootInfo23;
    const unsigned workMs = c.BigFrame ? c.ProgramDelayMs : 0;
    const double earliest = LineMs(frame.size(), c.Baud) + workMs + LineMs(answer.size(), c.Baud);
    for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(milliseconds(60));
        const auto start = Clock::now();
        Host->Write(frame);
        ASSERT_EQ(Host->Read(answer.size(), milliseconds(3000)), answer) << "round " << round;
        const double took = Ms(Clock::now() - start);
        EXPECT_GE(took, earliest) << "round " << round;
        EXPECT_LT(took, earliest + 300.0) << "round " << round;  // a loaded machine, sanitizers
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, SimLineModelTest,
                         ::testing::Values(LineCase{"Block460800", 460800, 0, true},
                                           LineCase{"BlockWithWork460800", 460800, 7, true},
                                           LineCase{"Block115200", 115200, 0, true},
                                           LineCase{"ShortFrame460800", 460800, 0, false}),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST(SimLineTime, IsTenBitsPerByteRoundedUp) {
    EXPECT_EQ(LineTime(250, 460800), std::chrono::nanoseconds(5425348));
    EXPECT_EQ(LineTime(1, 115200), std::chrono::nanoseconds(86806));
    EXPECT_EQ(LineTime(4608, 460800), std::chrono::milliseconds(100));
    EXPECT_EQ(LineTime(100, 0), std::chrono::nanoseconds(0));
}

TEST(SimLinePacer, BytesHandedOverTogetherArriveOneByteTimeApart) {
    CLinePacer line;
    const auto t0 = SimClock::now();
    const auto byteTime = LineTime(1, 460800);
    EXPECT_EQ(line.Arrival(460800, t0), t0 + byteTime);
    EXPECT_EQ(line.Arrival(460800, t0), t0 + 2 * byteTime);
    // After an idle spell the next byte still takes its own time.
    const auto later = t0 + std::chrono::seconds(1);
    EXPECT_EQ(line.Arrival(460800, later), later + byteTime);
    EXPECT_EQ(line.Arrival(0, later), later);
}

}  // namespace
}  // namespace

// Bit errors on the line: as many as the rate gives, where a seed puts them, apart in each
// direction, and none on a clean line.
TEST(SimLineNoise, FlipsBitsAtTheRateAndReplaysASeed) {
    const std::vector<std::uint8_t> clean(1 << 20, 0x5A);  // 8 Mbit
    auto damage = [&](double rate, std::uint64_t seed, std::size_t piece) {
        CLineNoise noise(rate, seed);
        std::vector<std::uint8_t> bytes = clean;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            noise.Apply(bytes.data() + at, std::min(piece, bytes.size() - at));
        }
        std::uint64_t flipped = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            flipped += static_cast<std::uint64_t>(__builtin_popcount(bytes[i] ^ clean[i]));
        }
        EXPECT_EQ(flipped, noise.FlippedBits());
        return bytes;
    };
    const std::vector<std::uint8_t> once = damage(1e-4, 3, 4096);
    // However the bytes are handed over, the same seed flips the same bits.
    EXPECT_EQ(damage(1e-4, 3, 7), once);
    EXPECT_NE(damage(1e-4, 4, 4096), once);
    std::uint64_t flipped = 0;
    for (std::size_t i = 0; i < once.size(); ++i) {
        flipped += static_cast<std::uint64_t>(__builtin_popcount(once[i] ^ clean[i]));
    }
    // 8 Mbit at 1e-4: 839 expected; five standard deviations either way.
    EXPECT_GT(flipped, 839u - 145u);
    EXPECT_LT(flipped, 839u + 145u);
    EXPECT_EQ(damage(0, 3, 4096), clean);
}
