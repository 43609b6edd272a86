/*
 * Pins the byte format in both directions by comparing encoded packets, decoded buffers and trace
 * text with literal values. Mode 1 frames start with 0x01, end with 0x04 and put 0x10 before a
 * payload or CRC byte that equals one of these three; mode 2 sends the payload and its CRC bare.
 * The receive tests feed bursts through a probe into one engine, whose buffer and flags carry over
 * from burst to burst, so a frame may be cut anywhere.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "tests/engine/test_support.h"
#include "tests/engine/updater_probe.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct EncodeCase {
    const char* name;
    std::uint8_t mode;
    Bytes payload;
    Bytes wire;
};

TEST(EncodeTest, FramesOnTheWire) {
    // The CRC goes out low byte first and is escaped like the payload. For payload 01 it is
    // 0x1021, sent as 21 10, and the 10 is doubled: 01, 10 01, 21, 10 10, 04. In mode 2 the bytes
    // 01 and 10 stay as they are, and only the CRC 35 13 is added.
    const std::vector<EncodeCase> cases = {
        {"READ_BOOT_INFO", 1, {0x01}, {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}},
        {"ERASE_FLASH", 1, {0x02}, {0x01, 0x02, 0x42, 0x20, 0x04}},
        {"RUN_APPLICATION", 1, {0x05}, {0x01, 0x05, 0xA5, 0x50, 0x04}},
        {"answer 01 02 03",
         1,
         {0x01, 0x02, 0x03},
         {0x01, 0x10, 0x01, 0x02, 0x03, 0x31, 0x61, 0x04}},
        {"framing bytes escaped",
         1,
         {0x01, 0x04, 0x10},
         {0x01, 0x10, 0x01, 0x10, 0x04, 0x10, 0x10, 0xC5, 0xE9, 0x04}},
        {"FPGA raw",
         2,
         {0x44, 0x00, 0x01, 0x00, 0x00, 0x61, 0x10, 0x00},
         {0x44, 0x00, 0x01, 0x00, 0x00, 0x61, 0x10, 0x00, 0x35, 0x13}},
    };
    for (const auto& c : cases) {
        CUpdater engine(NoPortSettings());
        CUpdaterProbe probe(engine);
        engine.SetProtocolMode(c.mode);
        ASSERT_TRUE(probe.Encode(c.payload)) << c.name;
        EXPECT_EQ(probe.TxPacket(), c.wire) << c.name;
    }
}

TEST(EncodeTest, WorstCaseEscapingFitsOrIsRefused) {
    CUpdater engine(NoPortSettings());
    CUpdaterProbe probe(engine);
    // 2 * (P + 2) + 2 bytes are needed when every byte is escaped: 497 payload bytes fit exactly.
    EXPECT_TRUE(probe.Encode(Bytes(497, 0x10)));
    // The lower bound counts each CRC byte once, because whether those two need escaping depends
    // on their values: 1 + 994 + 2 + 1 = 998.
    EXPECT_GE(probe.TxPacketLen(), 1 + 2 * 497 + 2 + 1);
    EXPECT_LE(probe.TxPacketLen(), CUpdater::kBufferSize);
    // Even with an unescaped CRC, 499 escaped bytes need 1 + 998 + 2 + 1 = 1002. The 999 zeros
    // need no escaping but still take 1003, so plain length is refused as well.
    EXPECT_FALSE(probe.Encode(Bytes(499, 0x10)));
    EXPECT_FALSE(probe.Encode(Bytes(999, 0x00)));
}

struct DecodeCase {
    const char* name;
    std::vector<Bytes> bursts;
    bool valid;
    Bytes rxData;  // the first RxDataLen bytes
    std::string trace;
};

TEST(BuildRxFrameTest, BootloaderFrames) {
    // A trailing DLE is remembered but not stored, so the second burst of the cut frame still
    // reports length 0. An SOH inside a frame sets the length back to 0, though the trace has
    // already printed 0x7 0x8. Two bytes leave no payload in front of a CRC, so that frame fails.
    // A failed CRC leaves the collected bytes and their count in place.
    const std::vector<DecodeCase> cases = {
        {"one burst",
         {{0x01, 0x10, 0x01, 0x02, 0x03, 0x31, 0x61, 0x04}},
         true,
         {0x01, 0x02, 0x03, 0x31, 0x61},
         "[BuildRxFrame] <-- RxDataLen(0) data: 0x1 0x2 0x3 0x31 0x61 (CRC Valid)\n"},
        {"cut right after the DLE",
         {{0x01, 0x10}, {0x01, 0x02, 0x03, 0x31, 0x61, 0x04}},
         true,
         {0x01, 0x02, 0x03, 0x31, 0x61},
         "[BuildRxFrame] <-- RxDataLen(0) data:"
         "[BuildRxFrame] <-- RxDataLen(0) data: 0x1 0x2 0x3 0x31 0x61 (CRC Valid)\n"},
        {"SOH mid-frame restarts",
         {{0x01, 0x07, 0x08, 0x01, 0x10, 0x01, 0x02, 0x03, 0x31, 0x61, 0x04}},
         true,
         {0x01, 0x02, 0x03, 0x31, 0x61},
         "[BuildRxFrame] <-- RxDataLen(0) data: 0x7 0x8 0x1 0x2 0x3 0x31 0x61 (CRC Valid)\n"},
        {"EOT right after SOH is ignored",
         {{0x01, 0x04}},
         false,
         {},
         "[BuildRxFrame] <-- RxDataLen(0) data:"},
        {"two-byte frame fails",
         {{0x01, 0x00, 0x00, 0x04}},
         false,
         {0x00, 0x00},
         "[BuildRxFrame] <-- RxDataLen(0) data: 0x0 0x0[BuildRxFrame] (CRC error)\n"},
        {"bytes after a valid EOT are lost",
         {{0x01, 0x10, 0x01, 0x02, 0x03, 0x31, 0x61, 0x04, 0xAA, 0xBB}},
         true,
         {0x01, 0x02, 0x03, 0x31, 0x61},
         "[BuildRxFrame] <-- RxDataLen(0) data: 0x1 0x2 0x3 0x31 0x61 (CRC Valid)\n"},
        {"bad CRC keeps collecting",
         {{0x01, 0x10, 0x01, 0x02, 0x03, 0x31, 0x62, 0x04}},
         false,
         {0x01, 0x02, 0x03, 0x31, 0x62},
         "[BuildRxFrame] <-- RxDataLen(0) data: 0x1 0x2 0x3 0x31 0x62[BuildRxFrame] (CRC error)\n"},
        {"escaped framing bytes are data",
         {{0x01, 0x10, 0x01, 0x10, 0x04, 0x10, 0x10, 0xC5, 0xE9, 0x04}},
         true,
         {0x01, 0x04, 0x10, 0xC5, 0xE9},
         "[BuildRxFrame] <-- RxDataLen(0) data: 0x1 0x4 0x10 0xc5 0xe9 (CRC Valid)\n"},
    };
    for (const auto& c : cases) {
        CUpdater engine(NoPortSettings());
        CUpdaterProbe probe(engine);
        CTraceCapture trace;
        for (const auto& burst : c.bursts) {
            probe.BuildRxFrame(burst);
        }
        EXPECT_EQ(probe.RxFrameValid() != 0, c.valid) << c.name;
        // The count includes the two CRC bytes and survives a valid frame: payload 01 02 03 leaves
        // 5, not 3.
        EXPECT_EQ(probe.RxData(probe.RxDataLen()), c.rxData) << c.name;
        EXPECT_EQ(trace.Text(), c.trace) << c.name;
    }
}

TEST(BuildRxFrameTest, LongFrameWrapsInsideTheBuffer) {
    CUpdater engine(NoPortSettings());
    CUpdaterProbe probe(engine);
    CTraceCapture trace;
    Bytes burst = {0x01};
    burst.insert(burst.end(), 1200, 0x55);
    burst.push_back(0x04);
    for (std::size_t at = 0; at < burst.size(); at += 245) {
        probe.BuildRxFrame(
            Bytes(burst.begin() + static_cast<std::ptrdiff_t>(at),
                  burst.begin() + static_cast<std::ptrdiff_t>(std::min(burst.size(), at + 245))));
        EXPECT_LT(probe.RxDataLen(), 998);
    }
    EXPECT_EQ(probe.RxFrameValid(), 0);
    // The write position returns to 0 after 998 data bytes, so 1200 bytes leave 202. The closing
    // 0x04 then fails the CRC check, which does not clear the count.
    EXPECT_EQ(probe.RxDataLen(), 1200 - 998);
}

TEST(BuildRxFrameFpgaTest, RawFrames) {
    const Bytes frame = {0x44, 0x00, 0x01, 0x00, 0x00, 0x61, 0x10, 0x00, 0x35, 0x13};
    {
        CUpdater engine(NoPortSettings());
        CUpdaterProbe probe(engine);
        CTraceCapture trace;
        probe.BuildRxFrame_FPGA(Bytes(frame.begin(), frame.begin() + 6));
        // Raw frames have no end marker, so a frame is recognised by its CRC matching. Six bytes
        // are kept without a verdict until the other four arrive.
        EXPECT_EQ(probe.RxFrameValid(), 0);
        probe.BuildRxFrame_FPGA(Bytes(frame.begin() + 6, frame.end()));
        EXPECT_EQ(probe.RxFrameValid(), 1);
        EXPECT_EQ(probe.RxDataLen_FPGA(), 0);
        // Acceptance sets the length to 0 but leaves the bytes in the buffer, so the frame can
        // still be read afterwards.
        EXPECT_EQ(probe.RxData(10), frame);
        EXPECT_EQ(trace.Text(),
                  "[BuildRxFrame_FPGA] <-- RxDataLen_FPGA 0 BuffLen 6 data: 0x44 0x0 0x1 0x0 0x0 "
                  "0x61[BuildRxFrame_FPGA] <-- RxDataLen_FPGA 6 BuffLen 4 data: 0x10 0x0 0x35 "
                  "0x13 CRC Valid\n");
    }
    {
        CUpdater engine(NoPortSettings());
        CUpdaterProbe probe(engine);
        CTraceCapture trace;
        Bytes twelve = frame;
        twelve.push_back(0x00);
        twelve.push_back(0x00);
        probe.BuildRxFrame_FPGA(twelve);
        // A frame must end the received bytes. Two zeros behind it in the same burst hide it, and
        // all 12 bytes stay buffered.
        EXPECT_EQ(probe.RxFrameValid(), 0);
        EXPECT_EQ(probe.RxDataLen_FPGA(), 12);
        EXPECT_NE(trace.Text().find(" 0x13 0x0 0x0 CRC error\n"), std::string::npos);
    }
}

TEST(BuildRxFrameFpgaTest, GarbageNeverOverrunsAndStartsOver) {
    CUpdater engine(NoPortSettings());
    CUpdaterProbe probe(engine);
    CTraceCapture trace;
    std::size_t fed = 0;
    while (fed < 1005) {
        const std::size_t n = std::min<std::size_t>(245, 1005 - fed);
        probe.BuildRxFrame_FPGA(Bytes(n, 0xA5));
        fed += n;
        EXPECT_LE(probe.RxDataLen_FPGA(), 1000);
    }
    EXPECT_EQ(probe.RxFrameValid(), 0);
    // Four bursts of 245 store 980 bytes. The last burst of 25 is split: 20 bytes fill the buffer
    // to 1000, the lot is dropped, and the other 5 start again at position 0.
    EXPECT_EQ(probe.RxDataLen_FPGA(), 5);
    EXPECT_NE(
        trace.Text().find("\n[BuildRxFrame_FPGA] RxDataLen_FPGA 1000 without a valid frame, "
                          "dropped\n[BuildRxFrame_FPGA] <-- RxDataLen_FPGA 0 BuffLen 5 data:"),
        std::string::npos);

    // After the drop a frame sent on its own is accepted again.
    CUpdater fresh(NoPortSettings());
    CUpdaterProbe freshProbe(fresh);
    Bytes filler(1000, 0x5A);
    for (std::size_t at = 0; at < filler.size(); at += 250) {
        freshProbe.BuildRxFrame_FPGA(Bytes(250, 0x5A));
    }
    // A buffer filled exactly to 1000 is not dropped yet; that happens when the next byte arrives,
    // here the first byte of the frame.
    EXPECT_EQ(freshProbe.RxDataLen_FPGA(), 1000);
    freshProbe.BuildRxFrame_FPGA({0x44, 0x00, 0x01, 0x00, 0x00, 0x61, 0x10, 0x00, 0x35, 0x13});
    EXPECT_EQ(freshProbe.RxFrameValid(), 1);
}

// Whatever sits before it in the buffer (a damaged frame, noise, half a frame), a valid frame that
// ends the received bytes is taken; the bytes before it are dropped.
TEST(BuildRxFrameFpgaTest, ValidFrameAfterDamagedBytesIsTaken) {
    const Bytes request = {0x44, 0x00, 0x01, 0x00, 0x00, 0x61, 0x10, 0x00, 0x35, 0x13};
    Bytes damaged = request;
    damaged[9] ^= 0x01;  // its CRC
    Bytes error = {0x45, 0, 0, 0, 0, 0, 0x02, 0};
    const std::uint16_t crc = Crc16(error.data(), static_cast<std::uint32_t>(error.size()));
    error.push_back(static_cast<std::uint8_t>(crc));
    error.push_back(static_cast<std::uint8_t>(crc >> 8));
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    struct Row {
        const char* Name;
        std::vector<Bytes> Bursts;
        Bytes Frame;
    };
    // The noise 44 45 repeats the first bytes of the two frame kinds used here, so a search cannot
    // settle for the first likely start. In the last row 990 + 10 = 1000, the most the buffer
    // holds without a drop.
    const std::vector<Row> rows = {
        {"after a corrupted CRC", {damaged, request}, request},
        {"after one noise byte", {{0x00}, request}, request},
        {"noise in the same burst", {join({{0x44, 0x45}, request})}, request},
        {"after half a frame", {Bytes(request.begin(), request.begin() + 4), request}, request},
        {"an error report after a damaged frame", {damaged, error}, error},
        {"split after a damaged frame",
         {damaged, Bytes(request.begin(), request.begin() + 3),
          Bytes(request.begin() + 3, request.end())},
         request},
        {"after 990 bytes of noise",
         {Bytes(245, 0x44), Bytes(245, 0x44), Bytes(245, 0x44), Bytes(255, 0x44), request},
         request},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        CUpdater engine(NoPortSettings());
        CUpdaterProbe probe(engine);
        CTraceCapture quiet;
        for (const Bytes& burst : row.Bursts) {
            // Proves that no earlier burst was itself taken as a frame, so the final 1 comes from
            // the last one.
            ASSERT_EQ(probe.RxFrameValid(), 0);
            probe.BuildRxFrame_FPGA(burst);
        }
        EXPECT_EQ(probe.RxFrameValid(), 1);
        // The frame is read from the start of the buffer wherever it arrived: after a damaged
        // frame it came in at offset 10.
        EXPECT_EQ(probe.RxData(row.Frame.size()), row.Frame);
        EXPECT_EQ(probe.RxDataLen_FPGA(), 0);
    }
}

}  // namespace
