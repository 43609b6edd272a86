// The simulated bootloader through a real pty, with hand-written host frames.
#include <gtest/gtest.h>

#include <string>

#include "sim/crc16_bitwise.h"
#include "tests/sim/sim_fixture.h"

namespace {
namespace {

// Sends hand-made frames to the simulated bootloader and compares its answers byte by byte, then
// looks behind the wire at flash contents, counters and the programmed span. Ela() and HexRecord()
// make binary HEX records, Program() joins them into one payload, HostFrame() frames it and
// Exchange() sends it and reads the answer. The device keeps silent on many kinds of bad input, so
// tests watch the line for a while and then use a counter to see that the frame was noticed.
// Configuration has to be set before Start().
constexpr milliseconds kQuiet{250};  // how long "no answer" is watched for

// Request and Answer are whole frames as they appear on the wire, with SOH, escapes, CRC and EOT.
struct WorkedExample {
    const char* Name;
    std::uint8_t Major;
    std::uint8_t Minor;
    Bytes Request;
    Bytes Answer;
};

class SimBootloaderTest : public SimFixture {};

TEST_F(SimBootloaderTest, AnswersByteExact) {
    // In the 4.16 case the payload 01 04 10 consists of the three control values SOH, EOT and DLE,
    // so on the wire a DLE (0x10) precedes each of them: 10 01 10 04 10 10. The CRC bytes C5 E9
    // need no escape.
    const std::vector<WorkedExample> cases = {
        {"boot info 2.3", 2, 3, kReadBootInfoFrame, kBootInfo23},
        {"boot info 4.16 escapes every byte",
         4,
         16,
         kReadBootInfoFrame,
         {0x01, 0x10, 0x01, 0x10, 0x04, 0x10, 0x10, 0xC5, 0xE9, 0x04}},
        {"erase", 2, 3, kEraseFlashFrame, kEraseAnswer},
        {"program without records", 2, 3, HostFrame({0x03}), kProgramAnswer},
    };
    for (const WorkedExample& c : cases) {
        Configuration.VersionMajor = c.Major;
        Configuration.VersionMinor = c.Minor;
        Start();
        EXPECT_EQ(Exchange(c.Request, c.Answer.size()), c.Answer) << c.Name;
        // Exchange() asks for just the length of the expected answer, so surplus bytes would go
        // unnoticed without this second read.
        EXPECT_TRUE(Host->ReadFor(milliseconds(100)).empty()) << c.Name << ": extra bytes";
        const auto frames = Device->ReceivedFrames();
        // Exactly one frame, although the cases share one test: Start() runs for each case and
        // must begin with an empty record.
        ASSERT_EQ(frames.size(), 1u) << c.Name;
        EXPECT_TRUE(frames[0].CrcValid);
        EXPECT_EQ(frames[0].Wire, c.Request);
    }
}

TEST_F(SimBootloaderTest, IgnoresFramesWithABadCrcAndNoise) {
    Start();
    Host->Write({0x01, 0x02, 0x42, 0x21, 0x04});  // ERASE with a wrong CRC
    EXPECT_TRUE(Host->ReadFor(kQuiet).empty());
    // Noise (including a lone EOT) before a good frame does not stop it from being answered.
    EXPECT_EQ(Exchange(Concat({{0x00, 0x04, 0x7F}, kReadBootInfoFrame}), kBootInfo23.size()),
              kBootInfo23);
    // The one error is the ERASE frame. The noise 00 04 7F must not count as a frame with a wrong
    // CRC, even though it holds an EOT.
    EXPECT_EQ(Device->Counters().CrcErrors, 1u);
}

TEST_F(SimBootloaderTest, RunApplicationStartsTheApplicationWithoutAnswer) {
    // Without this the application would send its FPGA requests, and the checks for a silent line
    // below would fail.
    Configuration.PullFpgaFiles = false;
    Start();
    EXPECT_FALSE(Device->ApplicationRunning());
    Host->Write(kRunApplicationFrame);
    EXPECT_TRUE(Device->WaitForApplication(milliseconds(2000)));
    EXPECT_TRUE(Host->ReadFor(kQuiet).empty());
    EXPECT_EQ(Device->FpgaStatus().Phase, EFpgaPhase::Idle);
    // The application no longer speaks the bootloader's protocol.
    Host->Write(kReadBootInfoFrame);
    EXPECT_TRUE(Host->ReadFor(kQuiet).empty());
}

// The step of 7 is odd, so a byte value comes back only after 256 bytes, and two seeds give
// different bytes at the same position. Pattern(4, 1) is 01 08 0F 16.
Bytes Pattern(std::size_t n, std::uint8_t seed) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + 7 * i);
    }
    return bytes;
}

// An extended linear address record (type 4) sets the upper 16 bits for the data records after it,
// high byte first: after Ela(0x9D00) a record at offset 0x0010 lands at 0x9D000010.
Bytes Ela(std::uint16_t upper) {
    return HexRecord(4, 0,
                     {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}

struct ProgramCase {
    const char* Name;
    std::vector<Bytes> Frames;  // host payloads in order (PROGRAM_FLASH or ERASE)
    std::uint32_t Address;      // where Expected must be read, by any alias
    Bytes Expected;             // empty: nothing may have been programmed
    std::uint64_t Ignored;      // data bytes addressed outside the flash
};

// Records follow the command byte 0x03 without separators, since each carries its own byte count.
// Nothing is checked here, so faulty records can be passed in as well.
Bytes Program(std::initializer_list<Bytes> records) {
    Bytes payload{0x03};
    for (const Bytes& r : records) {
        payload.insert(payload.end(), r.begin(), r.end());
    }
    return payload;
}

TEST_F(SimBootloaderTest, ProgramsRecordsIntoTheFlash) {
    const Bytes a = Pattern(16, 0x11);
    const Bytes b = Pattern(8, 0x90);
    // Where the less obvious cases land: 16 bytes from 0x9D00FFF8 run on to 0x9D010007 instead of
    // wrapping within the 64 KiB. The type 2 record with 0x1000 gives base 0x10000, so its data
    // goes to 0x10010, below the flash. After an erase the extended address is 0 again and the 8
    // bytes at address 0 are ignored. From 0x9D4FFFFC four bytes fit before the flash ends at
    // 0x9D500000, and the other four are counted as ignored.
    const std::vector<ProgramCase> cases = {
        {"ELA 0x1D00 aliases 0x9D00",
         {Program({Ela(0x1D00), HexRecord(0, 0x0000, a)})},
         0x9D000000,
         a,
         0},
        {"ELA 0x9D00", {Program({Ela(0x9D00), HexRecord(0, 0x0010, a)})}, 0x1D000010, a, 0},
        {"record across a 64 KiB boundary",
         {Program({Ela(0x9D00), HexRecord(0, 0xFFF8, a)})},
         0x9D00FFF8,
         a,
         0},
        {"ELA change between records",
         {Program({Ela(0x9D00), HexRecord(0, 0xFFF8, Bytes(a.begin(), a.begin() + 8)), Ela(0x9D01),
                   HexRecord(0, 0x0000, Bytes(a.begin() + 8, a.end()))})},
         0x9D00FFF8,
         a,
         0},
        {"ELA kept from one frame to the next",
         {Program({Ela(0x9D01)}), Program({HexRecord(0, 0x0000, b), HexRecord(1, 0, {})})},
         0x9D010000,
         b,
         0},
        {"ESA addresses lie below the flash",
         {Program({HexRecord(2, 0, {0x10, 0x00}), HexRecord(0, 0x0010, b)})},
         0,
         {},
         8},
        {"erase resets the extended address",
         {Program({Ela(0x9D02)}), {0x02}, Program({HexRecord(0, 0x0000, b)})},
         0,
         {},
         8},
        {"above the alias window", {Program({Ela(0xBD00), HexRecord(0, 0x0000, b)})}, 0, {}, 8},
        {"a record of 255 data bytes",
         {Program({Ela(0x9D00), HexRecord(0, 0x0100, Pattern(255, 0x21))})},
         0x9D000100,
         Pattern(255, 0x21),
         0},
        {"end of the flash cuts a record",
         {Program({Ela(0x9D4F), HexRecord(0, 0xFFFC, b)})},
         0x9D4FFFFC,
         Bytes(b.begin(), b.begin() + 4),
         4},
    };
    for (const ProgramCase& c : cases) {
        Start();
        for (const Bytes& payload : c.Frames) {
            // The command byte picks the answer to expect. Program frames are answered even when
            // all their data lies outside the flash; IgnoredFlashBytes is what tells the
            // difference.
            const Bytes answer = payload[0] == 0x02 ? kEraseAnswer : kProgramAnswer;
            EXPECT_EQ(Exchange(HostFrame(payload), answer.size()), answer) << c.Name;
        }
        EXPECT_EQ(Device->Counters().IgnoredFlashBytes, c.Ignored) << c.Name;
        // Address means nothing for these cases, so the flash checks below are skipped once it is
        // clear that nothing was programmed.
        if (c.Expected.empty()) {
            EXPECT_FALSE(Device->ProgrammedSpan().has_value()) << c.Name;
            continue;
        }
        EXPECT_EQ(Device->FlashBytes(c.Address, static_cast<std::uint32_t>(c.Expected.size())),
                  c.Expected)
            << c.Name;
        // The two aliases differ in bit 31, and flipping it works from either side: 0x1D000010
        // becomes 0x9D000010 and the reverse.
        EXPECT_EQ(Device->FlashBytes(c.Address ^ 0x80000000u,
                                     static_cast<std::uint32_t>(c.Expected.size())),
                  c.Expected)
            << c.Name << " (other alias)";
        const auto span = Device->ProgrammedSpan();
        ASSERT_TRUE(span.has_value()) << c.Name;
        // The span is reported at the upper alias, whichever one the records used, hence the OR
        // where the read above has an XOR.
        EXPECT_EQ(span->Start, c.Address | 0x80000000u) << c.Name;
        EXPECT_EQ(span->Length, c.Expected.size()) << c.Name;
        // The byte after the data stays erased (unless the data ends the flash).
        const Bytes after = Device->FlashBytes(span->Start + span->Length, 1);
        EXPECT_TRUE(after.empty() || after == Bytes{0xFF}) << c.Name;
    }
}

// The device's receive buffer holds 1000 bytes: a longer frame never reaches the bootloader.
TEST_F(SimBootloaderTest, FrameBeyondTheReceiveBufferIsNotAnswered) {
    // Each data record takes 4 + 248 + 1 = 253 bytes and the address record 7, so the payload is 1
    // + 7 + 3 * 253 = 767 bytes. The fourth record brings it to 1020, past the buffer before any
    // framing is added.
    const Bytes three =
        Program({Ela(0x9D00), HexRecord(0, 0x0000, Pattern(248, 1)),
                 HexRecord(0, 0x00F8, Pattern(248, 2)), HexRecord(0, 0x01F0, Pattern(248, 3))});
    Bytes four = three;
    const Bytes fourth = HexRecord(0, 0x02E8, Pattern(248, 4));
    four.insert(four.end(), fourth.begin(), fourth.end());
    // These two guard the test's own premise: another pattern or record size would change the
    // number of escapes and could move a frame to the other side of the limit.
    ASSERT_LE(HostFrame(three).size(), 1000u);
    ASSERT_GT(HostFrame(four).size(), 1000u);
    Start();
    Host->Write(HostFrame(four));
    EXPECT_TRUE(Host->Read(kProgramAnswer.size(), kQuiet).empty());
    // Not even the first records of the long frame may be programmed, and the device must still
    // take the next frame, which fits.
    EXPECT_EQ(Device->FlashBytes(0x9D000000, 4), Bytes(4, 0xFF));
    EXPECT_EQ(Exchange(HostFrame(three), kProgramAnswer.size()), kProgramAnswer);
    EXPECT_EQ(Device->FlashBytes(0x9D0001F0, 248), Pattern(248, 3));
}

TEST_F(SimBootloaderTest, FaultyRecordsGetNoAnswerButEarlierRecordsAreProgrammed) {
    const Bytes good = HexRecord(0, 0x0000, Pattern(4, 1));
    Bytes badChecksum = HexRecord(0, 0x0004, Pattern(4, 2));
    // The checksum is the record's last byte, so this spoils just the checksum. Dropping that byte
    // instead, as below, leaves a record whose count promises one byte more than the frame holds.
    badChecksum.back() ^= 0x01;
    Bytes truncated = HexRecord(0, 0x0004, Pattern(4, 2));
    truncated.pop_back();
    struct Case {
        const char* Name;
        Bytes Fault;
        bool AnswerBadRecords;
    };
    const std::vector<Case> cases = {
        {"wrong checksum", badChecksum, false},
        {"count runs past the frame", truncated, false},
        {"header cut short", {0x10, 0x00}, false},
        {"answered when configured", badChecksum, true},
    };
    for (const Case& c : cases) {
        Configuration.AnswerBadRecords = c.AnswerBadRecords;
        Start();
        // HostFrame() computes the CRC over the faulty payload, so the frame itself is valid and
        // the fault is left for the record parser to find.
        Host->Write(HostFrame(Program({Ela(0x9D00), good, c.Fault})));
        const Bytes answer = Host->Read(kProgramAnswer.size(), kQuiet);
        EXPECT_EQ(answer, c.AnswerBadRecords ? kProgramAnswer : Bytes{}) << c.Name;
        EXPECT_EQ(Device->Counters().BadProgramFrames, 1u) << c.Name;
        EXPECT_FALSE(Device->Counters().LastProgramError.empty()) << c.Name;
        // The good record's 4 bytes stay programmed and the 4 of the faulty one stay erased. This
        // holds in the last case too: AnswerBadRecords changes the answer, not what is written.
        EXPECT_EQ(Device->FlashBytes(0x9D000000, 8), Concat({Pattern(4, 1), Bytes(4, 0xFF)}))
            << c.Name;
    }
}

TEST_F(SimBootloaderTest, StartsWithTheInitialFlashAndItsExtendedAddressForgotten) {
    const Bytes data = Pattern(16, 0x40);
    // Bare records, without the command byte or a frame around them.
    Configuration.InitialFlashRecords = Concat({Ela(0x9D01), HexRecord(0, 0x0020, data)});
    Start();
    EXPECT_EQ(Device->FlashBytes(0x9D010020, 16), data);
    // A reset device starts its records at extended address 0 again.
    ASSERT_EQ(Exchange(HostFrame(Program({HexRecord(0, 0x0000, data)})), kProgramAnswer.size()),
              kProgramAnswer);
    // Had the address 0x9D01 from the initial records survived the start, the 16 bytes would be
    // here. They went to address 0 and were ignored.
    EXPECT_EQ(Device->FlashBytes(0x9D010000, 16), Bytes(16, 0xFF));
    EXPECT_EQ(Device->Counters().IgnoredFlashBytes, 16u);

    Bytes faulty = HexRecord(0, 0x0000, data);
    faulty.back() ^= 0x01;
    // Built directly, because the result of StartOnPty() and the text of LastError() are what is
    // checked here.
    CDeviceConfig refused;
    refused.InitialFlashRecords = faulty;
    CDeviceSimulator device(refused);
    EXPECT_FALSE(device.StartOnPty());
    EXPECT_NE(device.LastError().find("checksum"), std::string::npos) << device.LastError();
}

TEST_F(SimBootloaderTest, ResetAfterRunApplicationBringsTheBootloaderBack) {
    // FPGA requests from the application would otherwise mix with the boot info answer read below.
    Configuration.PullFpgaFiles = false;
    Configuration.ResetAfterMs = 300;
    Start();
    Host->Write(kRunApplicationFrame);
    ASSERT_TRUE(Device->WaitForApplication(milliseconds(2000)));
    // The request must wait for this: a running application does not answer bootloader frames. The
    // second round below shows that the reset comes after each start of the application, not just
    // the first.
    EXPECT_TRUE(
        Device->WaitUntil([&] { return !Device->ApplicationRunning(); }, milliseconds(3000)));
    EXPECT_EQ(Exchange(kReadBootInfoFrame, kBootInfo23.size()), kBootInfo23);
    // And again after the next RUN_APPLICATION.
    Host->Write(kRunApplicationFrame);
    ASSERT_TRUE(Device->WaitForApplication(milliseconds(2000)));
    EXPECT_TRUE(
        Device->WaitUntil([&] { return !Device->ApplicationRunning(); }, milliseconds(3000)));
}

// Start and length are little-endian: (0x9D000000, 9) gives 04 00 00 00 9D 09 00 00 00 AA 55. The
// answers expected below hold the CRC of the flash and do not depend on the last two bytes.
Bytes ReadCrc(std::uint32_t start, std::uint32_t length) {
    return HostFrame(Concat({{0x04}, Le32(start), Le32(length), {0xAA, 0x55}}));
}

TEST_F(SimBootloaderTest, ReadCrcCoversTheRequestedSpan) {
    Start();
    const std::string check = "123456789";
    const Bytes data(check.begin(), check.end());
    ASSERT_EQ(Exchange(HostFrame(Program({Ela(0x9D00), HexRecord(0, 0x0000, data)})),
                       kProgramAnswer.size()),
              kProgramAnswer);
    // CRC 0x31C3 of "123456789": payload 04 C3 31, whose 04 is escaped.
    const Bytes answer31C3{0x01, 0x10, 0x04, 0xC3, 0x31, 0xB5, 0xB9, 0x04};
    EXPECT_EQ(Exchange(ReadCrc(0x9D000000, 9), answer31C3.size()), answer31C3);
    EXPECT_EQ(Exchange(ReadCrc(0x1D000000, 9), answer31C3.size()), answer31C3);

    // Erased bytes past the data count as 0xFF.
    Bytes withErased = data;
    withErased.insert(withErased.end(), 3, 0xFF);
    const std::uint16_t crc = Crc16Bitwise(withErased.data(), withErased.size());
    // Answers use the same framing as requests, so HostFrame() can build the expected one: the
    // command, then the CRC with its low byte first.
    const Bytes expected = HostFrame(
        {0x04, static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)});
    EXPECT_EQ(Exchange(ReadCrc(0x9D000000, 12), expected.size()), expected);

    // A span that leaves the flash is not answered.
    Host->Write(ReadCrc(CFlashModel::kBase + CFlashModel::kSize - 1, 2));
    // The span starts on the last byte of the flash and is one byte too long. Reading refuses it
    // as a whole, where programming would keep the part that fits.
    EXPECT_TRUE(Host->ReadFor(kQuiet).empty());
    EXPECT_EQ(Device->Counters().BadReadCrcRequests, 1u);
}

}  // namespace
}  // namespace
