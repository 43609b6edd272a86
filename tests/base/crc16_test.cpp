// CRC-16 (XMODEM) values: the published check value and the frames of the protocol.
#include "base/crc16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The rows share one loop, so the name is what tells a failing row from the others.
struct CrcCase {
    const char* name;
    Bytes bytes;
    std::uint16_t crc;
};

TEST(Crc16Test, KnownValues) {
    const std::string check = "123456789";
    // With a start value of zero, empty input gives 0 and the single byte 0x01 leaves the
    // polynomial 0x1021 itself; 0x02 gives that value shifted left by one bit, 0x2042.
    const std::vector<CrcCase> cases = {
        {"empty", {}, 0x0000},
        {"check string", Bytes(check.begin(), check.end()), 0x31C3},
        {"single 0x01", {0x01}, 0x1021},
        {"erase", {0x02}, 0x2042},
        {"run application", {0x05}, 0x50A5},
        {"answer 01 02 03", {0x01, 0x02, 0x03}, 0x6131},
        {"framing bytes", {0x01, 0x04, 0x10}, 0xE9C5},
        {"fpga request", {0x44, 0x00, 0x01, 0x00, 0x00, 0x61, 0x10, 0x00}, 0x1335},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Crc16(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), c.crc)
            << c.name;
    }
}

}  // namespace
