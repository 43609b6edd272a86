// The simulated application pulling the FPGA files, through a real pty, with a hand-made host.
#include <gtest/gtest.h>

#include "tests/sim/sim_fixture.h"

namespace {
namespace {

// Checks the device's side of the FPGA file transfer: after RUN_APPLICATION the simulated
// application asks for two files chunk by chunk, and the test answers as the host.
// RunApplication() starts the device and lets ServeFpga() answer from Data and Algo, with a hook
// that may alter an answer on its way. The device holds the same two files to compare with, so an
// altered answer shows up as an error frame and in FpgaStatus(). Settings in Configuration must be
// made before Start().
const Bytes kComplete{0x43, 0, 0, 0, 0, 0, 0, 0, 0xA5, 0x3E};
const Bytes kErrorDataMismatch{0x45, 0, 0, 0, 0, 0, 0x02, 0, 0x0C, 0xD8};
// Error frames carry their code in byte 6; the last two bytes are the CRC, low byte first.
const Bytes kErrorNoAnswer{0x45, 0, 0, 0, 0, 0, 0x03, 0, 0x3D, 0xEB};

// The i >> 8 term makes the 256-byte chunks differ: without it i * 13 repeats every 256 bytes, and
// a chunk served from a wrong offset would look right. With seed 0x5A, byte 0 is 0x5A and byte 256
// is 0x5B.
Bytes FileOf(std::size_t n, std::uint8_t seed) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed ^ (i * 13) ^ (i >> 8));
    }
    return bytes;
}

struct Request {
    std::uint8_t Type;
    std::uint32_t Offset;
    std::uint16_t Count;
};

// Offset and count are little-endian around the type byte: 44 00 01 00 00 64 00 01 gives type 'd',
// offset 256, count 256. The caller must pass at least 8 bytes.
Request Parse(const Bytes& frame) {
    return {frame[5],
            static_cast<std::uint32_t>(frame[1] | (frame[2] << 8) | (frame[3] << 16) |
                                       (frame[4] << 24)),
            static_cast<std::uint16_t>(frame[6] | (frame[7] << 8))};
}

class SimApplicationTest : public SimFixture {
  protected:
    // Data and Algo are already filled when this body runs, although they are declared further
    // down: members are initialised before the constructor's body.
    SimApplicationTest() {
        Configuration.AppStartDelayMs = 10;
        Configuration.ChunkSize = 256;
        Configuration.DataFile = Data;
        Configuration.AlgoFile = Algo;
    }

    CFpgaExchange RunApplication(const AnswerHook& hook = {}) {
        Start();
        Host->Write(kRunApplicationFrame);
        return ServeFpga(*Host, Data, Algo, hook, milliseconds(5000));
    }

    Bytes Data = FileOf(600, 0x5A);  // ends with a short chunk
    Bytes Algo = FileOf(512, 0xC3);  // a multiple of the chunk: ends with an empty answer
};

TEST_F(SimApplicationTest, PullsDataThenAlgoAndCompletes) {
    const CFpgaExchange exchange = RunApplication();
    ASSERT_TRUE(exchange.Ended);
    // The first request, byte-exact: data file, offset 0, 256 bytes, CRC 0xAE37.
    EXPECT_EQ(exchange.DeviceFrames.front(),
              (Bytes{0x44, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x01, 0x37, 0xAE}));
    EXPECT_EQ(exchange.DeviceFrames.back(), kComplete);
    // 600 bytes are 256 + 256 + 88: the third request still asks for 256, and its short answer
    // ends the file. 512 bytes end on a chunk border, so a third request at offset 512 is needed
    // to get the empty answer that ends it.
    const std::vector<Request> expected = {{'d', 0, 256}, {'d', 256, 256}, {'d', 512, 256},
                                           {'a', 0, 256}, {'a', 256, 256}, {'a', 512, 256}};
    ASSERT_EQ(exchange.DeviceFrames.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Request r = Parse(exchange.DeviceFrames[i]);
        EXPECT_EQ(r.Type, expected[i].Type) << "request " << i;
        EXPECT_EQ(r.Offset, expected[i].Offset) << "request " << i;
        EXPECT_EQ(r.Count, expected[i].Count) << "request " << i;
    }
    ASSERT_TRUE(Device->WaitForFpgaEnd(milliseconds(1000)));
    const auto status = Device->FpgaStatus();
    EXPECT_EQ(status.Phase, EFpgaPhase::Complete);
    EXPECT_EQ(status.DataReceived, Data);
    EXPECT_EQ(status.AlgoReceived, Algo);
    EXPECT_EQ(status.ReRequests, 0u);
}

TEST_F(SimApplicationTest, ReportsAWrongAnswerWithAnError) {
    struct Case {
        const char* Name;
        AnswerHook Hook;
        std::uint8_t Code;
    };
    // Hooks get the answer's index and its bytes: 8 of header, then the data. Flipping bit 0 of
    // p[2] in answer 2 turns offset 512 into 768. Wrong data or an early end gives code 0x02, a
    // header that does not fit the request gives 0x01.
    const std::vector<Case> cases = {
        {"one data byte wrong", [](std::size_t i, Bytes& p) { p[8 + 20] ^= i == 1 ? 0x01 : 0; },
         0x02},
        {"stream ended early",
         [](std::size_t i, Bytes& p) {
             if (i == 1) {  // 100 of the 256 bytes asked: looks like the end, but is not
                 p.resize(8 + 100);
                 p[6] = 100;
                 p[7] = 0;
             }
         },
         0x02},
        {"wrong offset", [](std::size_t i, Bytes& p) { p[2] ^= i == 2 ? 0x01 : 0; }, 0x01},
        {"wrong stream type", [](std::size_t i, Bytes& p) { p[5] = i == 0 ? 'a' : p[5]; }, 0x01},
    };
    for (const Case& c : cases) {
        const CFpgaExchange exchange = RunApplication(c.Hook);
        ASSERT_TRUE(exchange.Ended) << c.Name;
        const Bytes& last = exchange.DeviceFrames.back();
        EXPECT_EQ(last[0], 0x45) << c.Name;
        EXPECT_EQ(last[6], c.Code) << c.Name;
        ASSERT_TRUE(Device->WaitForFpgaEnd(milliseconds(1000)));
        EXPECT_EQ(Device->FpgaStatus().Phase, EFpgaPhase::Error) << c.Name;
        EXPECT_EQ(Device->FpgaStatus().ErrorCode, c.Code) << c.Name;
    }
    // The data mismatch frame, byte-exact.
    const CFpgaExchange exchange = RunApplication(cases[0].Hook);
    EXPECT_EQ(exchange.DeviceFrames.back(), kErrorDataMismatch);
}

TEST_F(SimApplicationTest, RepeatsAnUnansweredRequestThenGivesUp) {
    // The request and its two repeats wait 80 ms each, about 240 ms in all, well inside the 5000
    // ms that RunApplication() allows.
    Configuration.RequestTimeoutMs = 80;
    Configuration.RequestRetries = 2;
    const CFpgaExchange exchange = RunApplication([](std::size_t, Bytes& p) { p.clear(); });
    ASSERT_TRUE(exchange.Ended);
    ASSERT_EQ(exchange.DeviceFrames.size(), 4u);  // the request, two repeats, the error
    EXPECT_EQ(exchange.DeviceFrames[0], exchange.DeviceFrames[1]);
    EXPECT_EQ(exchange.DeviceFrames[0], exchange.DeviceFrames[2]);
    EXPECT_EQ(exchange.DeviceFrames[3], kErrorNoAnswer);
    EXPECT_EQ(Device->FpgaStatus().ReRequests, 2u);
}

TEST_F(SimApplicationTest, AnswerAfterARepeatIsTakenOnceAndItsLateTwinIgnored) {
    Configuration.RequestTimeoutMs = 100;
    Start();
    Host->Write(kRunApplicationFrame);
    const Bytes first = Host->Read(10, milliseconds(2000));
    ASSERT_EQ(first.size(), 10u);
    // Wait for the repeat, then answer both copies.
    const Bytes repeat = Host->Read(10, milliseconds(2000));
    ASSERT_EQ(repeat, first);
    const Bytes answer =
        RawFrame(Concat({{0x44}, Le32(0), {'d', 0, 1}, Bytes(Data.begin(), Data.begin() + 256)}));
    Host->Write(answer);
    const Bytes next = Host->Read(10, milliseconds(2000));
    ASSERT_EQ(next.size(), 10u);
    EXPECT_EQ(Parse(next).Offset, 256u);
    // The same answer once more, for offset 0 while 256 is being asked. It must be counted as
    // stale and leave the transfer running, not end it with the wrong-offset error 0x01.
    Host->Write(answer);
    EXPECT_TRUE(Device->WaitUntil([&] { return Device->FpgaStatus().StaleAnswers == 1; },
                                  milliseconds(2000)));
    EXPECT_EQ(Device->FpgaStatus().Phase, EFpgaPhase::Streaming);
}

TEST_F(SimApplicationTest, WithoutFilesTakesWhateverIsServed) {
    // With no files to compare with, the device can tell the end of a stream just by a short or an
    // empty answer.
    Configuration.DataFile.reset();
    Configuration.AlgoFile.reset();
    const CFpgaExchange exchange = RunApplication();
    ASSERT_TRUE(exchange.Ended);
    EXPECT_EQ(exchange.DeviceFrames.back(), kComplete);
    EXPECT_EQ(Device->FpgaStatus().DataReceived, Data);
    EXPECT_EQ(Device->FpgaStatus().AlgoReceived, Algo);
}

}  // namespace
}  // namespace
