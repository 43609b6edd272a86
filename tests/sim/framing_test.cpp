// The simulator's own CRC and framing, checked against published values and hand-written frames.
#include "sim/framing.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/crc16_bitwise.h"

namespace {

using Bytes = FrameBytes;

struct CrcCase {
    Bytes Input;
    std::uint16_t Crc;
};

TEST(SimCrc16, MatchesKnownValues) {
    const std::string check = "123456789";
    // The one-byte cases can be worked by hand: 0x01 leaves the polynomial 0x1021, 0x02 the same
    // shifted left once, and 0x05 is 0x4084 XOR 0x1021, which is 0x50A5.
    const std::vector<CrcCase> cases = {
        {{}, 0x0000},
        {Bytes(check.begin(), check.end()), 0x31C3},
        {{0x01}, 0x1021},
        {{0x02}, 0x2042},
        {{0x05}, 0x50A5},
        {{0x01, 0x02, 0x03}, 0x6131},
        {{0x01, 0x04, 0x10}, 0xE9C5},
        {{0x44, 0x00, 0x01, 0x00, 0x00, 0x61, 0x10, 0x00}, 0x1335},
    };
    for (const CrcCase& c : cases) {
        EXPECT_EQ(Crc16Bitwise(c.Input.data(), c.Input.size()), c.Crc)
            << "input of " << c.Input.size() << " bytes";
    }
    // Continuing a CRC over a second piece equals the CRC of the whole.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(check.data());
    EXPECT_EQ(Crc16BitwiseUpdate(Crc16Bitwise(bytes, 4), bytes + 4, 5), 0x31C3);
}

TEST(SimFraming, EncodesTheWorkedExamples) {
    struct Case {
        Bytes Payload;
        Bytes Wire;
    };
    // The CRC goes out low byte first, and a 0x01, 0x04 or 0x10 in payload or CRC gets 0x10 before
    // it. Payload 0x01 has CRC 0x1021, so 01 21 10 becomes 10 01 21 10 10.
    const std::vector<Case> bootloader = {
        {{0x01}, {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}},
        {{0x02}, {0x01, 0x02, 0x42, 0x20, 0x04}},
        {{0x05}, {0x01, 0x05, 0xA5, 0x50, 0x04}},
        {{0x01, 0x02, 0x03}, {0x01, 0x10, 0x01, 0x02, 0x03, 0x31, 0x61, 0x04}},
        {{0x01, 0x04, 0x10}, {0x01, 0x10, 0x01, 0x10, 0x04, 0x10, 0x10, 0xC5, 0xE9, 0x04}},
    };
    for (const Case& c : bootloader) {
        EXPECT_EQ(EncodeBootloaderFrame(c.Payload), c.Wire);
    }
    // The raw form has no delimiters and no escapes: 0x01 and 0x10 stay single, and CRC 0x1335
    // follows as 35 13.
    EXPECT_EQ(EncodeRawFrame({0x44, 0x00, 0x01, 0x00, 0x00, 0x61, 0x10, 0x00}),
              (Bytes{0x44, 0x00, 0x01, 0x00, 0x00, 0x61, 0x10, 0x00, 0x35, 0x13}));
}

// Gathers each frame the decoder reports, those with a bad CRC too. The decoder keeps its state,
// so a later call goes on where this one stopped.
std::vector<CDecodedFrame> FeedAll(CBootloaderFrameDecoder& decoder, const Bytes& bytes) {
    std::vector<CDecodedFrame> frames;
    for (std::uint8_t b : bytes) {
        if (auto frame = decoder.Feed(b)) {
            frames.push_back(*frame);
        }
    }
    return frames;
}

TEST(SimFraming, BootloaderDecoderHandlesNoiseRestartsAndEscapes) {
    struct Case {
        const char* Name;
        Bytes Input;
        Bytes Payload;  // of the last frame
        bool Valid;
        std::size_t Frames;
    };
    // In the "too short" case the body 00 00 is the right CRC for an empty payload, yet the frame
    // must be invalid. A bad CRC does not hold back the payload: 0x02 is still handed out.
    const std::vector<Case> cases = {
        {"escaped command and CRC", {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}, {0x01}, true, 1},
        {"noise before SOH", {0x00, 0x55, 0x04, 0x01, 0x02, 0x42, 0x20, 0x04}, {0x02}, true, 1},
        {"SOH restarts", {0x01, 0x33, 0x44, 0x01, 0x05, 0xA5, 0x50, 0x04}, {0x05}, true, 1},
        {"escaped SOH is data",
         {0x01, 0x10, 0x01, 0x02, 0x03, 0x31, 0x61, 0x04},
         {1, 2, 3},
         true,
         1},
        {"bad CRC", {0x01, 0x02, 0x42, 0x21, 0x04}, {0x02}, false, 1},
        {"too short", {0x01, 0x00, 0x00, 0x04}, {}, false, 1},
        {"two frames",
         {0x01, 0x02, 0x42, 0x20, 0x04, 0x01, 0x05, 0xA5, 0x50, 0x04},
         {0x05},
         true,
         2},
    };
    for (const Case& c : cases) {
        CBootloaderFrameDecoder decoder;
        const auto frames = FeedAll(decoder, c.Input);
        // Must stop the test on a mismatch, as back() on an empty vector is undefined.
        ASSERT_EQ(frames.size(), c.Frames) << c.Name;
        EXPECT_EQ(frames.back().CrcValid, c.Valid) << c.Name;
        EXPECT_EQ(frames.back().Payload, c.Payload) << c.Name;
    }
}

TEST(SimFraming, BootloaderDecoderGivesUpAnEndlessFrame) {
    CBootloaderFrameDecoder decoder;
    Bytes endless(CBootloaderFrameDecoder::kReceiveBuffer + 10, 0x33);
    // No 0x04 ever closes this frame, so only its length can end it; the filler left over must not
    // count as another frame.
    endless.insert(endless.begin(), 0x01);
    const auto frames = FeedAll(decoder, endless);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].CrcValid);
    // It is back to waiting for SOH and decodes the next frame.
    EXPECT_EQ(FeedAll(decoder, {0x01, 0x02, 0x42, 0x20, 0x04}).size(), 1u);
}

// The device's buffer holds a frame of 1000 bytes, SOH and EOT included, and not one more.
TEST(SimFraming, BootloaderDecoderTakesFramesUpToItsBuffer) {
    for (const std::size_t wireLength : {std::size_t{1000}, std::size_t{1001}}) {
        // SOH, command 3, filler, CRC, EOT; a filler byte is changed until no CRC byte needs
        // escaping.
        Bytes payload(wireLength - 4, 0x33);
        payload[0] = 0x03;
        Bytes wire = EncodeBootloaderFrame(payload);
        // An escaped CRC byte makes the wire longer than planned. The values 0x40 to 0x7F need no
        // escape themselves, so the length varies only with the CRC.
        for (std::uint8_t tweak = 0x40; wire.size() != wireLength && tweak < 0x80; ++tweak) {
            payload[1] = tweak;
            wire = EncodeBootloaderFrame(payload);
        }
        ASSERT_EQ(wire.size(), wireLength);
        CBootloaderFrameDecoder decoder;
        const auto frames = FeedAll(decoder, wire);
        ASSERT_EQ(frames.size(), 1u) << wireLength;
        EXPECT_EQ(frames[0].CrcValid, wireLength <= CBootloaderFrameDecoder::kReceiveBuffer)
            << wireLength;
        if (frames[0].CrcValid) {
            EXPECT_EQ(frames[0].Payload, payload);
        }
    }
}

TEST(SimFraming, RawCollectorUsesTheAnswerLength) {
    CRawFrameCollector collector;
    // A data answer with 3 data bytes is 13 bytes long; it must not be cut at 10.
    const Bytes payload{0x44, 0, 0, 0, 0, 'a', 3, 0, 0x10, 0x20, 0x30};
    // Bytes 6 and 7 hold the data count, low byte first: 8 header bytes, 3 data bytes and 2 CRC
    // bytes make 13.
    const Bytes wire = EncodeRawFrame(payload);
    std::vector<CDecodedFrame> frames;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        auto frame = collector.Feed(wire[i]);
        if (i + 1 < wire.size()) {
            EXPECT_FALSE(frame.has_value()) << "cut after byte " << i;
        } else {
            ASSERT_TRUE(frame.has_value());
            EXPECT_TRUE(frame->CrcValid);
            EXPECT_EQ(frame->Payload, payload);
        }
    }
    EXPECT_TRUE(collector.Empty());

    // A corrupted answer is reported invalid at its declared length and dropped.
    Bytes bad = wire;
    // Byte 9 is the second data byte, 0x20, which becomes 0xDF; the count stays 3, so the frame
    // still ends at 13 bytes.
    bad[9] ^= 0xFF;
    std::optional<CDecodedFrame> last;
    for (std::uint8_t b : bad) {
        // Each call overwrites the result, so the checks below see what the thirteenth byte gave.
        last = collector.Feed(b);
    }
    ASSERT_TRUE(last.has_value());
    EXPECT_FALSE(last->CrcValid);
    EXPECT_TRUE(collector.Empty());
}

}  // namespace
