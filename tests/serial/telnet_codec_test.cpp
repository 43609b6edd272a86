// The telnet stream of an RFC 2217 connection: the data bytes come out exactly as the device sent
// them and the commands apart, wherever the reads cut the stream.
#include "serial/telnet_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// In the streams below this name serves both for the byte that starts a command and for a data
// byte 0xFF, which have the same value. Only a doubled IAC means data.
constexpr std::uint8_t IAC = kTelnetIac;
constexpr std::uint8_t SB = kTelnetSb;
constexpr std::uint8_t SE = kTelnetSe;
constexpr std::uint8_t WILL = kTelnetWill;
constexpr std::uint8_t DO = kTelnetDo;
constexpr std::uint8_t DONT = kTelnetDont;
constexpr std::uint8_t NOP = kTelnetNop;
constexpr std::uint8_t COM = kTelnetComPort;

// The order is kept within each list, but not where a command stood between the data bytes.
struct CDecoded {
    Bytes Data;
    std::vector<CTelnetCommand> Commands;
};

// The stream fed in pieces: cuts are the offsets where one read ends and the next begins.
CDecoded DecodeInPieces(const Bytes& stream, const std::vector<std::size_t>& cuts) {
    // One decoder takes all the pieces, so a command begun in one call must be finished from state
    // it keeps. Both outputs are handed in again each time, and Decode has to append to them.
    CTelnetDecoder decoder;
    CDecoded out;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    // The stream's end closes the last piece: 9 bytes with cuts {4} give 0 to 4 and 4 to 9. Cuts
    // must ascend and stay within the stream, or end - from would wrap around.
    ends.push_back(stream.size());
    for (std::size_t end : ends) {
        decoder.Decode(stream.data() + from, end - from, out.Data, out.Commands);
        from = end;
    }
    return out;
}

CTelnetCommand Negotiation(std::uint8_t verb, std::uint8_t option) {
    return {verb, option, {}};
}

CTelnetCommand Sub(std::uint8_t option, Bytes parameters) {
    // Expected parameters are the unescaped bytes without the closing IAC SE. On the wire 101, 0,
    // 0, IAC, IAC, 1 is six bytes, but it is listed as the five 101, 0, 0, IAC, 1.
    return {SB, option, std::move(parameters)};
}

struct CDecodeCase {
    const char* Name;
    Bytes Stream;
    Bytes Data;
    std::vector<CTelnetCommand> Commands;
};

// What each stream holds, whatever the reads' boundaries.
const std::vector<CDecodeCase> kDecodeCases = {
    {"plain data", {0x01, 0x10, 0x00, 0x0D, 0x0A, 0x04}, {0x01, 0x10, 0x00, 0x0D, 0x0A, 0x04}, {}},
    {"doubled 0xFF is one data byte",
     {0x01, IAC, IAC, 0x02, IAC, IAC, IAC, IAC},
     {0x01, IAC, 0x02, IAC, IAC},
     {}},
    {"negotiations between data",
     {0x41, IAC, DO, COM, 0x42, IAC, WILL, 0, IAC, DONT, 1, 0x43},
     {0x41, 0x42, 0x43},
     {Negotiation(DO, COM), Negotiation(WILL, 0), Negotiation(DONT, 1)}},
    {"rate answer with a 0xFF byte inside, data around",
     {0x10, IAC, SB, COM, 101, 0x00, 0x00, IAC, IAC, 0x01, IAC, SE, IAC, IAC, 0x04},
     {0x10, IAC, 0x04},
     {Sub(COM, {101, 0x00, 0x00, IAC, 0x01})}},
    {"two subnegotiations back to back",
     {IAC, SB, COM, 105, 1, IAC, SE, IAC, SB, COM, 107, 0x30, IAC, SE, 0x55},
     {0x55},
     {Sub(COM, {105, 1}), Sub(COM, {107, 0x30})}},
    {"two-byte commands are dropped from the data",
     {0x01, IAC, NOP, 0x02, IAC, 249, 0x03},
     {0x01, 0x02, 0x03},
     {CTelnetCommand{NOP, 0, {}}, CTelnetCommand{249, 0, {}}}},
    {"a subnegotiation cut short by another command ends there",
     {IAC, SB, COM, 101, 7, IAC, DO, 3, 0x61},
     {0x61},
     {Sub(COM, {101, 7}), Negotiation(DO, 3)}},
    {"a data byte 0xF0 (SE's value) outside a subnegotiation is data",
     {0xF0, 0xFA, 0xFB},
     {0xF0, 0xFA, 0xFB},
     {}},
};

TEST(TelnetDecoderTest, EveryCutOfTheStreamGivesTheSameDataAndCommands) {
    for (const CDecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.Name);
        // The uncut stream goes first, so a wrong expectation shows up apart from trouble with a
        // cut.
        const CDecoded whole = DecodeInPieces(c.Stream, {});
        EXPECT_EQ(whole.Data, c.Data);
        EXPECT_EQ(whole.Commands, c.Commands);
        // One cut anywhere (an IAC at a read's end, a command's option in the next read)...
        for (std::size_t cut = 0; cut <= c.Stream.size(); ++cut) {
            // Cuts at 0 and at the stream's size are included, so Decode also gets an empty piece
            // before or after the whole stream.
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const CDecoded split = DecodeInPieces(c.Stream, {cut});
            EXPECT_EQ(split.Data, c.Data);
            EXPECT_EQ(split.Commands, c.Commands);
        }
        // ...and a byte a read.
        std::vector<std::size_t> everyByte;
        // Starting at 1 and stopping before the size makes each piece exactly one byte: 6 bytes
        // get the cuts 1 to 5, and DecodeInPieces adds the end.
        for (std::size_t cut = 1; cut < c.Stream.size(); ++cut) {
            everyByte.push_back(cut);
        }
        const CDecoded trickle = DecodeInPieces(c.Stream, everyByte);
        EXPECT_EQ(trickle.Data, c.Data);
        EXPECT_EQ(trickle.Commands, c.Commands);
    }
}

TEST(TelnetDecoderTest, AnOverlongSubnegotiationIsCutAndTheDataAfterItKept) {
    Bytes stream = {IAC, SB, COM};
    for (int i = 0; i < 1000; ++i) {
        stream.push_back(static_cast<std::uint8_t>(i % 200));  // no IAC among them
    }
    stream.insert(stream.end(), {IAC, SE, 0x01, IAC, IAC});
    // The cut falls inside the subnegotiation, so the limit has to hold across calls. Parameters
    // past kMaxParameters are dropped but still consumed up to IAC SE, or they would turn up in
    // Data.
    const CDecoded out = DecodeInPieces(stream, {500});
    EXPECT_EQ(out.Data, (Bytes{0x01, IAC}));
    ASSERT_EQ(out.Commands.size(), 1u);
    EXPECT_EQ(out.Commands[0].Parameters.size(), CTelnetDecoder::kMaxParameters);
}

TEST(TelnetEncoderTest, EveryByteValueComesBackThroughTheDecoder) {
    Bytes data;
    for (int round = 0; round < 3; ++round) {
        for (int value = 0; value < 256; ++value) {
            data.push_back(static_cast<std::uint8_t>(value));
        }
        // These follow the 0xFF that ends the loop, which makes a run of four. On the wire that is
        // eight equal bytes, to be paired off from the first.
        data.insert(data.end(), {IAC, IAC, IAC});  // runs of 0xFF
    }
    Bytes wire;
    AppendTelnetData(data.data(), data.size(), wire);
    // A round is 256 + 3 = 259 bytes, so 777 data bytes become 789 on the wire.
    EXPECT_EQ(wire.size(), data.size() + 3 * 4);  // each 0xFF doubled: four a round
    // The bytes 0 to 254 fill the offsets below 255, so the first doubled 0xFF lies at 255 and
    // 256. The cuts fall before the pair, between its halves and behind it.
    for (std::size_t cut : {std::size_t{0}, std::size_t{255}, std::size_t{256}, std::size_t{257}}) {
        const CDecoded out = DecodeInPieces(wire, {cut});
        EXPECT_EQ(out.Data, data) << "cut at " << cut;
        EXPECT_TRUE(out.Commands.empty());
    }
}

TEST(TelnetEncoderTest, CommandsAreFramedWithTheirParametersEscaped) {
    EXPECT_EQ(TelnetNegotiation(WILL, COM), (Bytes{IAC, WILL, COM}));
    // The last parameter is 0xFF, so the wire ends in IAC IAC IAC SE: an escaped data byte, then
    // the terminator. Without the doubling a decoder would take the first two as data and miss the
    // end.
    EXPECT_EQ(TelnetSubnegotiation(COM, {1, 0x00, 0x07, 0x08, IAC}),
              (Bytes{IAC, SB, COM, 1, 0x00, 0x07, 0x08, IAC, IAC, IAC, SE}));
}

}  // namespace
