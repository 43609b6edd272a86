// The command builder and the response handler, on fixture files, without a worker or a port.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/crc16.h"
#include "base/log.h"
#include "tests/engine/hex_fixture.h"
#include "tests/engine/test_support.h"
#include "tests/engine/updater_probe.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the engine with no port: SendCommand leaves a frame in the transmit buffer, the probe reads
// it there, and Deliver plays the device by handing a payload to the response handler. What the
// engine reports ends up in Notifier.
class CommandsTest : public ::testing::Test {
  protected:
    // Settings() is called before the later members exist, which works because it touches none of
    // them. Notifier is declared ahead of Engine, so it is already built here and outlives the
    // engine.
    CommandsTest() : Engine(Settings()), Probe(Engine) { Probe.SetNotifier(&Notifier); }

    CUpdaterSettings Settings() { return NoPortSettings(); }

    // Loads through the file holder: the builder's records need not land in the flash image,
    // which only the engine's own load asks for.
    void LoadHex(const std::string& content) {
        // A failed ASSERT in a helper leaves the helper, not the test, so the test goes on with no
        // file loaded and fails at its next step.
        ASSERT_TRUE(Probe.Files().LoadHexFile(Dir.Write("fw.hex", content)));
        // The file holder's load bypasses the engine, so the flag that the commands check has to
        // be set by hand.
        Engine.SetMcuFileLoaded(1);
    }
    // Loads both streams and keeps their bytes for comparison. Seeds 3 and 7 make the two files
    // differ at every offset, so a chunk taken from the wrong stream is noticed.
    void LoadVme(std::size_t algoSize, std::size_t dataSize) {
        Algo = Pattern(algoSize, 3);
        Data = Pattern(dataSize, 7);
        ASSERT_TRUE(Engine.LoadHexFile_FPGA('a', Dir.Write("algo.vme", Algo)));
        ASSERT_TRUE(Engine.LoadHexFile_FPGA('d', Dir.Write("data.vme", Data)));
        Engine.SetVmeFilesLoaded(1);
    }
    // Multiplying by 131 alone would repeat every 256 bytes. The XOR with i >> 8 changes each
    // page, so a chunk from the wrong page shows: with seed 3, byte 0 is 3 and byte 256 is 2.
    static Bytes Pattern(std::size_t size, unsigned seed) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<std::uint8_t>((i * 131 + seed) ^ (i >> 8));
        }
        return bytes;
    }
    // Data records of 16 bytes at 0, 16, 32 and on.
    static std::vector<Bytes> DataRecords(int count) {
        // The record number is also the seed, so records differ in data as well as in address. The
        // 16-bit address holds up to 4096 records before it wraps.
        std::vector<Bytes> records;
        for (int i = 0; i < count; ++i) {
            records.push_back(
                HexRecordBytes(0, static_cast<std::uint16_t>(i * 16), Pattern(16, i)));
        }
        return records;
    }
    // The same, then the end-of-file record (at index count), as a whole file ends.
    static std::vector<Bytes> DataRecordsAndEnd(int count) {
        std::vector<Bytes> records = DataRecords(count);
        records.push_back(HexRecordBytes(1, 0, {}));
        return records;
    }
    // The HEX lines of records first to last.
    static std::string Lines(const std::vector<Bytes>& records, int first, int last) {
        // Both ends are included, so last must be a valid index. A first above last gives an empty
        // text.
        std::string text;
        for (int i = first; i <= last; ++i) {
            text += HexLine(records[i]);
        }
        return text;
    }
    // The PROGRAM_FLASH payload that carries records first to last.
    static Bytes BlockOf(const std::vector<Bytes>& records, int first, int last) {
        // A block is the command byte followed by whole binary records: count, address, type, data
        // and checksum, without the colon. Eleven records of 16 data bytes make 1 + 11 * 21 = 232
        // bytes.
        Bytes payload = {PROGRAM_FLASH};
        for (int i = first; i <= last; ++i) {
            payload.insert(payload.end(), records[i].begin(), records[i].end());
        }
        return payload;
    }
    // Builds the device's 8-byte request: code 0x44, offset in four bytes, stream type, count in
    // two, low bytes first. Request(256, 'a', 16) is 44 00 01 00 00 61 10 00.
    static Bytes Request(std::uint32_t offset, char type, std::uint16_t count) {
        return {0x44,
                static_cast<std::uint8_t>(offset),
                static_cast<std::uint8_t>(offset >> 8),
                static_cast<std::uint8_t>(offset >> 16),
                static_cast<std::uint8_t>(offset >> 24),
                static_cast<std::uint8_t>(type),
                static_cast<std::uint8_t>(count),
                static_cast<std::uint8_t>(count >> 8)};
    }
    // The data bytes of the REQUEST_DATA_FPGA answer now in TxData, after checking its header.
    Bytes AnswerData(std::uint32_t offset, char type) {
        // The 8-byte header is read first because its last two bytes tell how much data follows.
        // That number is what was served, which can be less than what was asked for.
        const Bytes header = Probe.TxPayload(8);
        EXPECT_EQ(header[0], 0x44);
        EXPECT_EQ(header[1] | header[2] << 8 | header[3] << 16 | header[4] << 24,
                  static_cast<int>(offset));
        EXPECT_EQ(header[5], static_cast<std::uint8_t>(type));
        const std::size_t n = header[6] | header[7] << 8;
        Bytes payload = Probe.TxPayload(8 + n);
        EXPECT_EQ(Probe.TxPacketLen(), 8 + n + 2);  // raw frame: payload and CRC
        return Bytes(payload.begin() + 8, payload.end());
    }
    // Reduces the notifications to event and code, in the order posted, so that a test can compare
    // the whole sequence at once.
    std::vector<std::pair<EEngineEvent, std::uint32_t>> Codes() const {
        std::vector<std::pair<EEngineEvent, std::uint32_t>> codes;
        for (const auto& n : Notifier.All()) {
            codes.emplace_back(n.Event, n.Code);
        }
        return codes;
    }

    // Members are destroyed in reverse order, so the probe and the engine go before the notifier
    // they report to and the directory with their files.
    CTempDir Dir;
    CRecordingNotifier Notifier;
    CUpdater Engine;
    CUpdaterProbe Probe;
    // The bytes as they were loaded. They stay the same when a test replaces the file on disk.
    Bytes Algo;
    Bytes Data;
};

// Checks each frame byte for byte along with the tries and time-out stored for it, which differ by
// command: an erase may take 3000 ms, while RUN_APPLICATION gets one try of 10 ms.
TEST_F(CommandsTest, SimpleFramesAndTheirTransmissionSettings) {
    CTraceCapture quiet;
    struct Row {
        std::uint8_t command;
        Bytes wire;
        std::uint16_t txRetries;
        std::uint16_t txTimeout;
        std::uint8_t modeAfter;
    };
    // A frame is SOH, the payload, its CRC low byte first, and EOT, with DLE (0x10) put before any
    // 01, 04 or 10 in between. Payload 01 has CRC 0x1021, so it goes out as 01, 10 01, 21, 10 10,
    // 04.
    const std::vector<Row> rows = {
        {READ_BOOT_INFO, {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}, 4, 500, 1},
        {ERASE_FLASH, {0x01, 0x02, 0x42, 0x20, 0x04}, 3, 3000, 1},
        {RUN_APPLICATION, {0x01, 0x05, 0xA5, 0x50, 0x04}, 1, 10, 2},
    };
    LoadHex(HexLine(HexRecordBytes(1, 0, {})));  // an erase needs a file to program after it
    for (const Row& row : rows) {
        // Starting each row in mode 2 shows that the two bootloader commands switch to mode 1
        // themselves, while RUN_APPLICATION ends in 2.
        Engine.SetProtocolMode(2);
        ASSERT_TRUE(Engine.SendCommand(row.command));
        EXPECT_EQ(Probe.TxPacket(), row.wire) << int(row.command);
        EXPECT_EQ(Probe.TxRetries(), row.txRetries) << int(row.command);
        EXPECT_EQ(Probe.TxTimeoutMs(), row.txTimeout) << int(row.command);
        EXPECT_EQ(Engine.GetProtocolMode(), row.modeAfter) << int(row.command);
        EXPECT_EQ(Engine.GetLastSentCommand(), row.command);
    }
}

TEST_F(CommandsTest, UnknownCodesBuildNothing) {
    // 0, 6 and 81 are direct neighbours of codes the engine does build (1, 5 and 80), so a range
    // check that is off by one would show up.
    for (std::uint8_t code : {0, 6, 81, 255}) {
        EXPECT_FALSE(Engine.SendCommand(code)) << int(code);
        EXPECT_EQ(Engine.GetLastSentCommand(), 0);
        EXPECT_EQ(Probe.TxPacketLen(), 0);
    }
}

// A frame that cannot be built changes nothing: the frame before it, the command the progress
// display and the no-response report name, and the failure already reported all stay.
TEST_F(CommandsTest, FailedBuildLeavesTheEngineAsItWas) {
    // A good READ_CRC frame and a reported failure are set up first in each row. The refused
    // command must then leave the last command, the failed command, the frame bytes and the
    // time-out untouched.
    CTraceCapture quiet;
    struct Row {
        const char* Name;
        std::uint8_t Command;
        EStepFrame Frame;
    };
    const std::vector<Row> rows = {
        {"unknown code", 81, EStepFrame::First},
        {"PROGRAM_FLASH without a HEX file", PROGRAM_FLASH, EStepFrame::First},
        {"ERASE_FLASH without a HEX file", ERASE_FLASH, EStepFrame::First},
        {"REQUEST_DATA_FPGA without VME files", REQUEST_DATA_FPGA, EStepFrame::Next},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        ASSERT_TRUE(Engine.SendCommand(READ_CRC));
        // A copy, because the buffer itself is what a faulty build would overwrite.
        const Bytes frame = Probe.TxPacket();
        // Records READ_CRC as the failed command, the value that a refused build must not clear.
        Probe.ReportNoResponse();
        ASSERT_EQ(Probe.FailedCommand(), READ_CRC);

        EXPECT_FALSE(Engine.SendCommand(row.Command, row.Frame));
        EXPECT_EQ(Engine.GetLastSentCommand(), READ_CRC);
        EXPECT_EQ(Probe.FailedCommand(), READ_CRC);
        EXPECT_EQ(Probe.TxPacket(), frame);
        // 3000 ms belongs to the READ_CRC frame, so the refused command has not stored a time-out
        // of its own.
        EXPECT_EQ(Probe.TxTimeoutMs(), 3000);
    }
}

// Decodes a bootloader-mode frame back to its payload (without the CRC).
Bytes Unframe(const Bytes& wire) {
    Bytes out;
    // Skips SOH and EOT, drops each DLE and takes the byte after it as it stands, even when that
    // is another DLE. From 01 10 01 21 10 10 04 this leaves 01 21 10.
    for (std::size_t i = 1; i + 1 < wire.size(); ++i) {
        if (wire[i] == DLE) {
            ++i;
        }
        out.push_back(wire[i]);
    }
    EXPECT_EQ(wire.front(), SOH);
    EXPECT_EQ(wire.back(), EOT);
    // The last two decoded bytes are the CRC, low byte first: 21 10 is 0x1021. It covers the
    // payload before escaping, so it can be checked only after the loop.
    const auto crc = static_cast<std::uint16_t>(out[out.size() - 2] | out[out.size() - 1] << 8);
    out.resize(out.size() - 2);
    EXPECT_EQ(Crc16(out.data(), static_cast<std::uint32_t>(out.size())), crc);
    return out;
}

TEST_F(CommandsTest, ProgramFlashPacksElevenRecordsPerBlockAndChains) {
    CTraceCapture quiet;
    // 25 data records and the end record are 26 in all, which makes blocks of 11, 11 and 4.
    std::vector<Bytes> records = DataRecords(25);
    records.push_back(HexRecordBytes(1, 0, {}));
    LoadHex(Lines(records, 0, 25));
    auto blockOf = [&](int first, int last) { return BlockOf(records, first, last); };

    ASSERT_TRUE(Engine.SendCommand(PROGRAM_FLASH));
    EXPECT_EQ(Unframe(Probe.TxPacket()), blockOf(0, 10));
    EXPECT_EQ(Probe.TxRetries(), 3);
    // Progress counts the records already put into frames, 11 after the first block, against the
    // file's 26, end record included.
    std::uint32_t current = 0;
    std::uint32_t total = 0;
    Engine.GetProgress(current, total);
    EXPECT_EQ(current, 11u);
    EXPECT_EQ(total, 26u);

    // An odd value set by hand: the follow-up block must keep the time-out in force, not put back
    // a default.
    Probe.SetTxTimeoutMs(700);
    // The device's answer is what makes the handler build the next block. No second SendCommand is
    // needed.
    Probe.Deliver({PROGRAM_FLASH});
    EXPECT_EQ(Unframe(Probe.TxPacket()), blockOf(11, 21));
    EXPECT_EQ(Probe.TxRetries(), 2);  // the follow-up count
    EXPECT_EQ(Probe.TxTimeoutMs(), 700);
    Probe.Deliver({PROGRAM_FLASH});
    EXPECT_EQ(Unframe(Probe.TxPacket()), blockOf(22, 25));
    EXPECT_TRUE(Notifier.All().empty());

    // With no record left, the answer to the last block ends the step: the old frame stays in the
    // buffer and a single Response is posted, where the earlier answers posted nothing.
    Probe.Deliver({PROGRAM_FLASH});
    EXPECT_EQ(Unframe(Probe.TxPacket()), blockOf(22, 25));  // nothing new was built
    ASSERT_EQ(Notifier.All().size(), 1u);
    EXPECT_EQ(Notifier.All()[0].Event, EEngineEvent::Response);
    EXPECT_EQ(Notifier.All()[0].Code, PROGRAM_FLASH);

    // A new pass starts from the first line again.
    ASSERT_TRUE(Engine.SendCommand(PROGRAM_FLASH));
    EXPECT_EQ(Unframe(Probe.TxPacket()), blockOf(0, 10));
}

// The caller says which frame of a step it builds: a first frame starts the step over (the HEX
// file's first record, VME files opened afresh), a next frame goes on with what the step has open.
TEST_F(CommandsTest, FirstFrameStartsTheStepOverAndNextFrameGoesOn) {
    CTraceCapture quiet;
    const std::vector<Bytes> records = DataRecordsAndEnd(30);
    LoadHex(Lines(records, 0, 30));
    struct Row {
        EStepFrame Frame;
        int FirstRecord;
    };
    // The third row starts at record 22 and finds only nine left, up to the end record at index
    // 30. The fourth must begin at record 0 again although the file had been read to its end.
    for (const Row& row : {Row{EStepFrame::First, 0}, Row{EStepFrame::Next, 11},
                           Row{EStepFrame::Next, 22}, Row{EStepFrame::First, 0}}) {
        ASSERT_TRUE(Engine.SendCommand(PROGRAM_FLASH, row.Frame));
        const int last = std::min(row.FirstRecord + 10, 30);
        EXPECT_EQ(Unframe(Probe.TxPacket()), BlockOf(records, row.FirstRecord, last))
            << row.FirstRecord;
    }

    // The algo file is replaced on disk by a new one after it was loaded.
    LoadVme(600, 512);
    // Opens the algo stream and leaves it open, which the replacement below relies on.
    Probe.Deliver(Request(0, 'a', 256));
    const Bytes replacement = Pattern(600, 99);
    // A rename puts a new file under the old name, while a stream that is already open goes on
    // reading the old one. Writing over algo.vme in place would change the bytes under the open
    // stream.
    std::filesystem::rename(Dir.Write("algo-new.vme", replacement), Dir.PathOf("algo.vme"));
    Probe.Deliver(Request(256, 'a', 256));  // the handler's next chunk: the stream still open
    EXPECT_EQ(AnswerData(256, 'a'), Bytes(Algo.begin() + 256, Algo.begin() + 512));
    // No new request came in, so offset 256 still applies. First opens the file again, and the
    // same range now comes from the replacement.
    ASSERT_TRUE(Engine.SendCommand(REQUEST_DATA_FPGA, EStepFrame::First));
    EXPECT_EQ(AnswerData(256, 'a'), Bytes(replacement.begin() + 256, replacement.begin() + 512));
}

TEST_F(CommandsTest, LineWithoutColonEndsAPassAtABlockBoundaryAndIsSkippedInside) {
    CTraceCapture quiet;
    const std::vector<Bytes> records = DataRecordsAndEnd(20);
    auto lines = [&](int first, int last) { return Lines(records, first, last); };
    LoadHex(lines(0, 20));
    // The file changes after it was loaded: the programming reader meets the stray line.
    const std::string path = Probe.Files().GetHexFilePath();

    // The stray line stands right after the eleventh record, where the second block would begin.
    Dir.Write("fw.hex", lines(0, 10) + "XYZ\n" + lines(11, 13));
    ASSERT_TRUE(Engine.SendCommand(PROGRAM_FLASH));
    EXPECT_EQ(Unframe(Probe.TxPacket()).size(), 1 + 11 * 21u);
    Probe.Deliver({PROGRAM_FLASH});
    // A pass ends quietly here: one normal Response is posted, and records 11 to 13 after the
    // stray line are not sent.
    ASSERT_EQ(Notifier.All().size(), 1u);  // the stray line ended the pass
    EXPECT_EQ(Notifier.All()[0].Code, PROGRAM_FLASH);

    // Now the stray line falls inside the first block, after five records.
    Dir.Write("fw.hex", lines(0, 4) + "XYZ\n" + lines(5, 12));
    ASSERT_TRUE(Engine.SendCommand(PROGRAM_FLASH));
    Bytes expected = {PROGRAM_FLASH};
    // The skipped line uses up one of the block's eleven places, so the block carries records 0 to
    // 4 and 5 to 9, ten in all.
    for (int i = 0; i <= 9; ++i) {
        expected.insert(expected.end(), records[i].begin(), records[i].end());
    }
    EXPECT_EQ(Unframe(Probe.TxPacket()), expected);
}

TEST_F(CommandsTest, LongRecordsNeverOverrunAndNothingIsLost) {
    CTraceCapture quiet;
    // 0x10 is DLE and doubles on the wire, so a 260-byte record takes over 510 bytes and a frame
    // holds only one. 0x5A goes unescaped, and three such records (780 bytes) fit in the 1000-byte
    // buffer, but a fourth does not.
    for (std::uint8_t fill : {std::uint8_t{0x10}, std::uint8_t{0x5A}}) {
        std::vector<Bytes> records;
        std::string file;
        for (int i = 0; i < 9; ++i) {
            records.push_back(
                HexRecordBytes(0, static_cast<std::uint16_t>(i * 255), Bytes(255, fill)));
            file += HexLine(records.back());
        }
        records.push_back(HexRecordBytes(1, 0, {}));
        file += HexLine(records.back());
        LoadHex(file);
        Bytes sent;
        bool more = Engine.SendCommand(PROGRAM_FLASH);
        int blocks = 0;
        // Sends block after block as the device would. The cap of 20 turns a chain that never ends
        // into a failed check, not a hang.
        while (more && blocks < 20) {
            ++blocks;
            EXPECT_LE(Probe.TxPacketLen(), CUpdater::kBufferSize);
            Bytes payload = Unframe(Probe.TxPacket());
            // The command byte is left out, so `sent` becomes the plain run of records and can be
            // compared with the file's.
            sent.insert(sent.end(), payload.begin() + 1, payload.end());
            // Cleared before each answer, so that any notification afterwards means the pass has
            // ended and no new frame was built.
            Notifier.Clear();
            Probe.Deliver({PROGRAM_FLASH});
            more = Notifier.All().empty();
        }
        Bytes expected;
        for (const auto& r : records) {
            expected.insert(expected.end(), r.begin(), r.end());
        }
        // Equality covers loss, repetition and order at once, the end record included.
        EXPECT_EQ(sent, expected) << "fill " << int(fill);
        EXPECT_GT(blocks, 2);
    }
}

// Packed records fill each frame as far as the 1000-byte buffers take them once escaped, and no
// further: the next frame's first record would not have fit. Bytes that all need escaping are the
// worst case.
TEST_F(CommandsTest, PackedRecordsFillEachFrameAndNeverOverrunIt) {
    CTraceCapture quiet;
    // The size on the wire: one more byte for each byte that needs a DLE in front. {0x01, 0x5A}
    // counts 3.
    auto escaped = [](const Bytes& bytes) {
        std::size_t size = bytes.size();
        for (std::uint8_t b : bytes) {
            size += b == SOH || b == EOT || b == DLE ? 1 : 0;
        }
        return size;
    };
    // Adds SOH and EOT and the CRC, whose two bytes may need escaping too. For payload 01 that is
    // 2 + 2 + 3 = 7, the length of the READ_BOOT_INFO frame.
    auto framedSize = [&](const Bytes& payload) {
        const std::uint16_t crc = Crc16(payload.data(), static_cast<std::uint32_t>(payload.size()));
        return 2 + escaped(payload) +
               escaped(
                   {static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)});
    };
    // The size must be a multiple of 16, because the loop below cuts the image into full 16-byte
    // records: 3008 is 188 of them.
    Bytes worst(3008);
    for (std::size_t i = 0; i < worst.size(); ++i) {
        worst[i] = std::array<std::uint8_t, 3>{SOH, EOT, DLE}[i % 3];
    }
    // The first image doubles in size on the wire, and the second is a mixed pattern in which few
    // bytes need escaping.
    for (const Bytes& image : {worst, Pattern(3008, 5)}) {
        std::string file = HexLine(HexRecordBytes(4, 0, {0x9D, 0x00}));
        for (std::size_t at = 0; at < image.size(); at += 16) {
            file += HexLine(
                HexRecordBytes(0, static_cast<std::uint16_t>(at),
                               Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                                     image.begin() + static_cast<std::ptrdiff_t>(at + 16))));
        }
        file += HexLine(HexRecordBytes(1, 0, {}));
        // Set before the file is loaded. 248 is the data size that the largest packed record must
        // reach in the figures checked at the end.
        Probe.Files().SetRecordPacking(248);
        LoadHex(file);
        std::vector<Bytes> payloads;
        Notifier.Clear();
        bool more = Engine.SendCommand(PROGRAM_FLASH);
        while (more && payloads.size() < 100) {
            EXPECT_LE(Probe.TxPacketLen(), CUpdater::kBufferSize);
            payloads.push_back(Unframe(Probe.TxPacket()));
            // The test's own size formula must agree with the real frame, because the fill check
            // further down is built on it.
            EXPECT_EQ(framedSize(payloads.back()), Probe.TxPacketLen());
            Probe.Deliver({PROGRAM_FLASH});
            more = Notifier.All().empty();
        }
        // The records, frame by frame, programmed as a device would: the whole image.
        Bytes programmed(image.size(), 0xFF);
        // The upper address carries over from frame to frame, as it does on a device: an address
        // record in one frame also applies to the data in the next.
        std::uint32_t base = 0;
        for (std::size_t f = 0; f < payloads.size(); ++f) {
            const Bytes& payload = payloads[f];
            // Index 0 is the command byte, so the records begin at 1.
            std::size_t at = 1;
            while (at < payload.size()) {
                // Besides its data a record has five bytes: count, two of address, type and
                // checksum. A packed record of 248 data bytes is 253 long.
                const std::size_t length = payload[at] + 5u;
                ASSERT_LE(at + length, payload.size());
                // A type 4 record gives the upper half of the addresses that follow: 9D 00 becomes
                // base 0x9D000000.
                if (payload[at + 3] == 4) {
                    base = static_cast<std::uint32_t>(payload[at + 4] << 8 | payload[at + 5]) << 16;
                } else if (payload[at + 3] == 0) {
                    // Turns the device address into an index in the image, which starts at
                    // 0x9D000000. The check that follows keeps the copy inside the buffer.
                    const std::uint32_t offset =
                        base + (payload[at + 1] << 8 | payload[at + 2]) - 0x9D000000u;
                    ASSERT_LE(offset + payload[at], image.size());
                    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at + 4), payload[at],
                                programmed.begin() + offset);
                }
                if (at == 1 && f > 0) {
                    // This frame's first record did not fit in the frame before.
                    Bytes grown = payloads[f - 1];
                    grown.insert(grown.end(), payload.begin() + 1,
                                 payload.begin() + static_cast<std::ptrdiff_t>(1 + length));
                    // The previous frame with this record added would pass 1000 bytes once
                    // escaped, so it was as full as whole records allow.
                    EXPECT_GT(framedSize(grown), CUpdater::kBufferSize) << "frame " << f;
                }
                at += length;
            }
        }
        EXPECT_EQ(programmed, image);
        // The engine's own count of the pass must match what was read from its frames.
        const CProgramFigures figures = Engine.GetProgramFigures();
        EXPECT_TRUE(figures.Packed);
        EXPECT_EQ(figures.Frames, payloads.size());
        EXPECT_EQ(figures.LargestRecordData, 248);
    }
}

// With no file loaded the command is refused before any state changes, so a new engine still shows
// no last command and an empty buffer.
TEST_F(CommandsTest, ProgramFlashWithoutHexFileBuildsNothing) {
    EXPECT_FALSE(Engine.SendCommand(PROGRAM_FLASH));
    EXPECT_EQ(Engine.GetLastSentCommand(), 0);
    EXPECT_EQ(Probe.TxPacketLen(), 0);
}

TEST_F(CommandsTest, LateProgramFlashAnswerAfterFailureDoesNotRestartTheChain) {
    CTraceCapture trace;
    std::string file;
    // 30 records need more than one block, so there is a next block that a wrongly restarted chain
    // could send.
    for (int i = 0; i < 30; ++i) {
        file += HexLine(HexRecordBytes(0, static_cast<std::uint16_t>(i * 16), Pattern(16, i)));
    }
    LoadHex(file + HexLine(HexRecordBytes(1, 0, {})));
    ASSERT_TRUE(Engine.SendCommand(PROGRAM_FLASH));
    // Acts out the retries running out: the failure is posted and the step is over.
    Probe.ReportNoResponse();
    ASSERT_EQ(Notifier.All().size(), 1u);
    EXPECT_EQ(Notifier.All()[0].Event, EEngineEvent::TransmitFailure);
    // Zeroed by hand, so that any new frame would show as a non-zero number of tries.
    Probe.ClearTxRetries();
    trace.Clear();

    Probe.Deliver({PROGRAM_FLASH});
    EXPECT_EQ(Probe.TxRetries(), 0);
    // Still just the failure from before: the late answer must post neither a Response nor a
    // second failure.
    EXPECT_EQ(Notifier.All().size(), 1u);
    EXPECT_EQ(trace.Text(),
              "[HandleResponse] <-- PROGRAM_FLASH\n"
              "[HandleResponse] PROGRAM_FLASH answer after the step failed, ignored\n");
}

TEST_F(CommandsTest, ReadCrcCarriesTheImageSpanAndChecksTheAnswer) {
    // Twelve bytes at 0x9D000000 whose last two are chosen so the span's CRC is 0x31C3.
    Bytes data = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 0, 0};
    // For a fixed beginning, each value of the last two bytes gives a different CRC, so trying all
    // 65536 is bound to find the one wanted.
    for (int v = 0; v < 0x10000; ++v) {
        data[10] = static_cast<std::uint8_t>(v);
        data[11] = static_cast<std::uint8_t>(v >> 8);
        if (Crc16(data.data(), 12) == 0x31C3) {
            break;
        }
    }
    ASSERT_EQ(Crc16(data.data(), 12), 0x31C3);
    CTraceCapture trace;
    // The file uses address 0x1D000000 on purpose of the check below, where the frame must carry
    // 0x9D000000, the same address with the top bit set.
    LoadHex(HexLine(HexRecordBytes(4, 0, {0x1D, 0x00})) + HexLine(HexRecordBytes(0, 0, data)) +
            HexLine(HexRecordBytes(1, 0, {})));

    ASSERT_TRUE(Engine.SendCommand(READ_CRC));
    // After code 04 come the start address 0x9D000000, the length 12 and the CRC 0x31C3 of the
    // file's bytes, each low byte first.
    EXPECT_EQ(Unframe(Probe.TxPacket()),
              (Bytes{0x04, 0x00, 0x00, 0x00, 0x9D, 12, 0, 0, 0, 0xC3, 0x31}));
    std::uint32_t current = 0;
    std::uint32_t total = 0;
    Engine.GetProgress(current, total);
    // The engine reports -1 through an unsigned parameter, where it arrives as 0xFFFFFFFF, hence
    // the cast.
    EXPECT_EQ(static_cast<std::int32_t>(current), -1);
    EXPECT_EQ(total, 2u);

    struct Row {
        Bytes answer;
        bool match;
        std::string traceLine;
    };
    // Both answers hold the same two bytes in opposite order, which pins the byte order: C3 31
    // reads as 0x31C3 and matches, 31 C3 reads as 0xC331 and does not.
    const std::vector<Row> rows = {
        {{0x04, 0x31, 0xC3}, false, "[HandleResponse] READ_CRC KO rx=0xc331 calc=0x31c3\n"},
        {{0x04, 0xC3, 0x31}, true, "[HandleResponse] READ_CRC OK rx=0x31c3 calc=0x31c3\n"},
    };
    for (const Row& row : rows) {
        // Every row starts in mode 1, because only a match may move the engine on to mode 2.
        Engine.SetProtocolMode(1);
        Notifier.Clear();
        trace.Clear();
        Probe.Deliver(row.answer);
        EXPECT_EQ(trace.Text(), "[HandleResponse] <-- READ_CRC\n" + row.traceLine);
        ASSERT_EQ(Notifier.All().size(), 1u);
        const CEngineNotification n = Notifier.All()[0];
        // A mismatch is posted as an ErrorAnswer with the same code, and the first data byte
        // repeats the verdict as 1 or 0.
        EXPECT_EQ(n.Event, row.match ? EEngineEvent::Response : EEngineEvent::ErrorAnswer);
        EXPECT_EQ(n.Code, READ_CRC);
        EXPECT_EQ(n.Data[0], row.match ? 1 : 0);
        EXPECT_EQ(Probe.CrcVerified(), row.match ? 1 : 0);
        EXPECT_EQ(Engine.GetProtocolMode(), row.match ? 2 : 1);
    }
}

TEST_F(CommandsTest, ReadCrcAnswerTooShortToHoldACrcIsNoMatch) {
    // A bare 04 frame leaves its own CRC (84 40) where the device's CRC would stand. Make the
    // image CRC 0x4084 so that only the length check can tell.
    Bytes data = {0xAA, 0xBB, 0, 0};
    // The search stops at the first pair of bytes that gives the wanted CRC. Should none do so,
    // the assertion after it ends the test.
    for (int v = 0; v < 0x10000 && Crc16(data.data(), 4) != 0x4084; ++v) {
        data[2] = static_cast<std::uint8_t>(v);
        data[3] = static_cast<std::uint8_t>(v >> 8);
    }
    ASSERT_EQ(Crc16(data.data(), 4), 0x4084);
    CTraceCapture quiet;
    LoadHex(HexLine(HexRecordBytes(4, 0, {0x9D, 0x00})) + HexLine(HexRecordBytes(0, 0, data)) +
            HexLine(HexRecordBytes(1, 0, {})));
    Probe.Deliver({0x04});
    ASSERT_EQ(Notifier.All().size(), 1u);
    EXPECT_EQ(Notifier.All()[0].Event, EEngineEvent::ErrorAnswer);
    // A match would have moved the engine to mode 2, so mode 1 confirms that the short answer did
    // not count as verified.
    EXPECT_EQ(Engine.GetProtocolMode(), 1);
}

TEST_F(CommandsTest, DeviceAnswersBecomeNotificationsWithCopiedData) {
    CTraceCapture trace;
    struct Row {
        Bytes payload;
        std::optional<EEngineEvent> event;  // none: nothing posted
        std::uint32_t code;
        Bytes data;
        std::string trace;
    };
    // What is copied depends on the command: bytes 1 and 2 for most answers, byte 6 alone for
    // ERROR_DATA_FPGA. The bare ERASE_FLASH answer has no data, so bytes 1 and 2 are its own CRC,
    // 42 20. The last three codes are neither posted nor traced.
    const std::vector<Row> rows = {
        {{0x01, 0x02, 0x05},
         EEngineEvent::Response,
         1,
         {0x02, 0x05},
         "[HandleResponse] <-- READ_BOOT_INFO\n"},
        {{0x02}, EEngineEvent::Response, 2, {0x42, 0x20}, "[HandleResponse] <-- ERASE_FLASH\n"},
        {{0x43, 1, 2, 3, 4, 5, 6, 7},
         EEngineEvent::Response,
         67,
         {1, 2},
         "[HandleResponse] <-- COMPLETE_DATA_FPGA\n"},
        {{0x45, 1, 2, 3, 4, 5, 0xFE, 7},
         EEngineEvent::ErrorAnswer,
         69,
         {0xFE},
         "[HandleResponse] <-- ERROR_DATA_FPGA\n"},
        {{0x05}, {}, 0, {}, ""},
        {{0x50, 1, 2, 3}, {}, 0, {}, ""},
        {{0x99}, {}, 0, {}, ""},
    };
    for (const Row& row : rows) {
        Notifier.Clear();
        trace.Clear();
        Probe.Deliver(row.payload);
        EXPECT_EQ(trace.Text(), row.trace) << int(row.payload[0]);
        // A row without an event demands silence, so there is no notification to look at and the
        // loop moves on.
        if (!row.event) {
            EXPECT_TRUE(Notifier.All().empty()) << int(row.payload[0]);
            continue;
        }
        ASSERT_EQ(Notifier.All().size(), 1u) << int(row.payload[0]);
        const CEngineNotification n = Notifier.All()[0];
        EXPECT_EQ(n.Event, *row.event);
        EXPECT_EQ(n.Code, row.code);
        // Only the first DataLength bytes of the notification's array belong to the answer.
        EXPECT_EQ(Bytes(n.Data.begin(), n.Data.begin() + n.DataLength), row.data);
    }
}

TEST_F(CommandsTest, DataRequestsAreParsedAndServedInChunks) {
    CTraceCapture trace;
    // 600 bytes end in a short chunk (256 + 256 + 88), while 512 bytes fill two chunks exactly.
    LoadVme(600, 512);
    struct Row {
        char type;
        std::uint32_t offset;
        std::size_t expectedLength;
        bool endOfStream;
    };
    // A stream ends with the first chunk shorter than the request. The algo file therefore ends at
    // offset 512 with 88 bytes, but the data file needs one more request, answered with 0 bytes.
    const std::vector<Row> rows = {
        {'a', 0, 256, false}, {'a', 256, 256, false}, {'a', 512, 88, true},
        {'d', 0, 256, false}, {'d', 256, 256, false}, {'d', 512, 0, true},
    };
    for (const Row& row : rows) {
        Notifier.Clear();
        Probe.Deliver(Request(row.offset, row.type, 256));
        const Bytes& file = row.type == 'a' ? Algo : Data;
        const Bytes served = AnswerData(row.offset, row.type);
        EXPECT_EQ(served,
                  Bytes(file.begin() + row.offset, file.begin() + row.offset + row.expectedLength));
        EXPECT_EQ(Probe.TxRetries(), 1);
        std::vector<std::pair<EEngineEvent, std::uint32_t>> expected;
        // The end of the stream is posted ahead of the Response for the same request, with code 70
        // for the algo file and 102 for the data file.
        if (row.endOfStream) {
            expected.emplace_back(EEngineEvent::StreamEnd, row.type == 'a' ? 70u : 102u);
        }
        expected.emplace_back(EEngineEvent::Response, 68u);
        EXPECT_EQ(Codes(), expected) << row.type << " " << row.offset;
    }
    std::uint32_t current = 0;
    std::uint32_t total = 0;
    Engine.GetProgress(current, total);
    EXPECT_EQ(current, 512u);  // data bytes served in full chunks
    EXPECT_EQ(total, 512u);

    // The trace was never cleared, so it covers all six requests and each line can be searched for
    // by its offset.
    const std::string text = trace.Text();
    EXPECT_NE(text.find("[MemData_ReqFpga] FILE_ALGO_FPGA Index_algo 0x000100 Ndreq_algo 256\n"),
              std::string::npos);
    EXPECT_NE(text.find("[SendCommand] --> REQUEST_DATA_FPGA 'a' Index_algo 0x000200 Ndreq_algo "
                        "256 HexRecLen 88\n[SendCommand] --> EOF STREAM_ALGO_FPGA\n "),
              std::string::npos);
    EXPECT_NE(text.find("[SendCommand] --> REQUEST_DATA_FPGA 'd' Index_data 0x000200 Ndreq_data "
                        "256 HexRecLen 0\n[SendCommand] --> EOF STREAM_DATA_FPGA\n "),
              std::string::npos);
}

TEST_F(CommandsTest, RequestParsesAndStrayStreamTypes) {
    CTraceCapture trace;
    // The data file is larger than 64 KiB, so that an offset needing its third byte, 0x10000, lies
    // inside it.
    LoadVme(0x400, 0x20000);
    // Offset bytes 00 01 00 00 read as 0x100 and count bytes 10 00 as 16, low byte first. 0x61 is
    // 'a', so the algo fields take them.
    Probe.Deliver({0x44, 0x00, 0x01, 0x00, 0x00, 0x61, 0x10, 0x00});
    EXPECT_EQ(Probe.Request().Index_algo, 0x100u);
    EXPECT_EQ(Probe.Request().Ndreq_algo, 16u);
    EXPECT_EQ(Probe.Request().StreamType, 'a');
    Probe.Deliver({0x44, 0x00, 0x00, 0x01, 0x00, 0x64, 0x00, 0x01});
    EXPECT_EQ(Probe.Request().Index_data, 0x10000u);
    EXPECT_EQ(Probe.Request().Ndreq_data, 256u);
    EXPECT_EQ(Probe.Request().StreamType, 'd');

    // A stray type serves the previous request again.
    const Bytes previous = AnswerData(0x10000, 'd');
    trace.Clear();
    // 0x78 is 'x'. The offset 0x200 and count 16 that come with it must not replace the stored
    // data request, which is why Index_data is still 0x10000 at the end.
    Probe.Deliver({0x44, 0x00, 0x02, 0x00, 0x00, 0x78, 0x10, 0x00});
    EXPECT_NE(trace.Text().find("[MemData_ReqFpga] Error Stream 0x78\n"), std::string::npos);
    EXPECT_EQ(AnswerData(0x10000, 'd'), previous);
    EXPECT_EQ(Probe.Request().Index_data, 0x10000u);
}

TEST_F(CommandsTest, RequestsThatCannotBeServed) {
    CTraceCapture trace;
    // Files loaded, but no request has ever named a valid stream: nothing stale goes out.
    LoadVme(100, 100);
    // Unlike a stray type that follows a good request, this one has no earlier request to fall
    // back on, so no frame may be built.
    Probe.Deliver(Request(5, 'x', 16));
    EXPECT_EQ(Probe.TxPacketLen(), 0);
    EXPECT_EQ(Probe.TxRetries(), 0);
    ASSERT_EQ(Notifier.All().size(), 1u);
    EXPECT_EQ(Notifier.All()[0].Event, EEngineEvent::ErrorAnswer);
    EXPECT_EQ(Notifier.All()[0].Code, 68u);
    // The error carries the first byte after the command code, here the low byte of offset 5.
    EXPECT_EQ(Notifier.All()[0].Data[0], 0x05);  // RxData byte 1

    // No VME files loaded.
    Engine.SetVmeFilesLoaded(0);
    // Put in mode 1 so that the change to 2 is visible: a data request switches the mode even when
    // it can't be served.
    Engine.SetProtocolMode(1);
    Notifier.Clear();
    trace.Clear();
    Probe.Deliver(Request(0, 'a', 16));
    EXPECT_NE(trace.Text().find("[SendCommand] --> REQUEST_DATA_FPGA ERROR NO VME DATA !!!\n"),
              std::string::npos);
    EXPECT_EQ(Engine.GetProtocolMode(), 2);
    ASSERT_EQ(Notifier.All().size(), 1u);
    EXPECT_EQ(Notifier.All()[0].Event, EEngineEvent::ErrorAnswer);
    EXPECT_EQ(Notifier.All()[0].Code, 68u);
}

TEST_F(CommandsTest, LargeRequestsAreServedAtMost990Bytes) {
    CTraceCapture quiet;
    LoadVme(100000, 2000);
    // Asks for 65535 bytes. The answer is cut to 990, since 8 header bytes, 990 of data and 2 of
    // CRC fill the 1000-byte buffer exactly.
    Probe.Deliver(Request(1000, 'a', 0xFFFF));
    EXPECT_EQ(AnswerData(1000, 'a'), Bytes(Algo.begin() + 1000, Algo.begin() + 1990));
    EXPECT_EQ(Probe.TxPacketLen(), CUpdater::kBufferSize);
    using Posted = std::vector<std::pair<EEngineEvent, std::uint32_t>>;
    // An answer shortened by the buffer limit is not the end of the stream, although it holds less
    // than was asked for, so no StreamEnd is posted.
    EXPECT_EQ(Codes(), (Posted{{EEngineEvent::Response, 68}}));

    // Near the end the short chunk still ends the stream.
    Notifier.Clear();
    // 2000 - 1500 leaves 500 bytes, below both the 5000 requested and the 990 limit, so here the
    // file itself has run out.
    Probe.Deliver(Request(1500, 'd', 5000));
    EXPECT_EQ(AnswerData(1500, 'd').size(), 500u);
    EXPECT_EQ(Codes(), (Posted{{EEngineEvent::StreamEnd, 102}, {EEngineEvent::Response, 68}}));
}

TEST_F(CommandsTest, ProgramDataFpgaCarriesTheAlgoSize) {
    CTraceCapture trace;
    LoadVme(300, 10);
    ASSERT_TRUE(Engine.SendCommand(PROGRAM_DATA_FPGA));
    // 300 is 0x12C, sent in four bytes with the low one first as 2C 01 00 00, followed by 'a' for
    // the algo stream.
    EXPECT_EQ(Probe.TxPayload(6), (Bytes{0x50, 0x2C, 0x01, 0x00, 0x00, 0x61}));
    EXPECT_EQ(Probe.TxRetries(), 1);
    EXPECT_EQ(Engine.GetProtocolMode(), 2);
    EXPECT_NE(trace.Text().find("[SendCommand] --> (DEBUG) PROGRAM_DATA_FPGA cod.80 "
                                "HexTotalData_FPGA_algo 0x00012c\n"),
              std::string::npos);
}

// A file that would program nothing into the device's flash is refused at load: programming it
// would erase the device and verify an empty span.
TEST_F(CommandsTest, HexFileThatProgramsNothingIsRefused) {
    CTraceCapture quiet;
    // The record holds only the low address 0x0100. Where it really lands depends on the address
    // record that a row puts before it, and with none it is 0x00000100.
    const std::string data = HexLine(HexRecordBytes(0, 0x0100, Pattern(16, 1)));
    const std::string end = HexLine(HexRecordBytes(1, 0, {}));
    // Makes the type 4 record that sets the upper 16 address bits: linear(0x1D00) puts the data
    // above at 0x1D000100.
    auto linear = [](std::uint16_t upper) {
        return HexLine(HexRecordBytes(
            4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)}));
    };
    struct Row {
        const char* Name;
        std::string Text;
        ELoadFault Fault;
    };
    constexpr ELoadFault kNoFlashData = ELoadFault::NoFlashData;
    // The rows mark out the accepted range: data up to 0x1D4FFFFF loads, data at 0x1D500100 does
    // not. A missing end record and data after it are reported as faults of their own.
    const std::vector<Row> rows = {
        {"blank lines only", "\n  \n\t\r\n", ELoadFault::NoEndOfFileRecord},
        {"end record only", end, kNoFlashData},
        {"data without an address record", data + end, kNoFlashData},
        {"data just past the flash image", linear(0x1D50) + data + end, kNoFlashData},
        {"data in the boot flash", linear(0x1FC0) + data + end, kNoFlashData},
        {"data after the end record", end + linear(0x1D00) + data, ELoadFault::DataAfterEndOfFile},
        {"data in the flash image", linear(0x1D00) + data + end, ELoadFault::None},
        {"data at the image's last bytes",
         linear(0x1D4F) + HexLine(HexRecordBytes(0, 0xFFF0, Pattern(16, 2))) + end,
         ELoadFault::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Goes through the engine's own load, not the fixture's LoadHex, because the check against
        // the flash range is made there.
        const CLoadResult result = Engine.LoadHexFile_FW(Dir.Write("fw.hex", row.Text));
        const bool loaded = row.Fault == ELoadFault::None;
        EXPECT_EQ(result.Fault, row.Fault) << result.Describe();
        EXPECT_EQ(Engine.IsMcuFileLoaded(), loaded);
        if (row.Fault == kNoFlashData) {
            EXPECT_EQ(result.Describe(), "no data for the device's flash, file rejected");
        }
        if (!loaded) {
            // Nothing of it is kept to be programmed.
            EXPECT_FALSE(Engine.SendCommand(PROGRAM_FLASH));
        }
    }
}

// A request too short to hold its offset, stream and count is not answered with the fields of
// the request before it.
TEST_F(CommandsTest, ShortRequestIsNotAnswered) {
    CTraceCapture quiet;
    LoadVme(600, 600);
    // A complete request first, which leaves the engine with fields it could wrongly use again for
    // the short ones.
    Probe.Deliver(Request(256, 'a', 16));
    ASSERT_EQ(AnswerData(256, 'a').size(), 16u);
    // A full request has 8 bytes. Every shorter length is tried, up to 7, where just the high byte
    // of the count is missing.
    for (std::size_t length = 1; length < 8; ++length) {
        SCOPED_TRACE(length);
        Probe.ClearTxRetries();
        Notifier.Clear();
        Bytes shortRequest = Request(0, 'd', 64);
        shortRequest.resize(length);
        Probe.Deliver(shortRequest);
        // Building an answer sets the number of tries, so the zero set before delivery shows that
        // nothing was sent.
        EXPECT_EQ(Probe.TxRetries(), 0);
        ASSERT_EQ(Notifier.All().size(), 1u);
        EXPECT_EQ(Notifier.All()[0].Event, EEngineEvent::ErrorAnswer);
        EXPECT_EQ(Notifier.All()[0].Code, REQUEST_DATA_FPGA);
    }
}

// A device that asks again and again for what cannot progress (the same offset, or past the end
// once the end was answered) is stopped with an error instead of being served forever; the few
// repeats a device makes after a lost answer are served.
TEST_F(CommandsTest, RequestsThatMakeNoProgressEndWithAnError) {
    CTraceCapture quiet;
    LoadVme(600, 2000);
    // True once the engine has posted that the requests are stalled. It looks through all
    // notifications since the last Clear(), so the tests below must clear before they ask again.
    auto stalled = [&] {
        for (const CEngineNotification& n : Notifier.All()) {
            if (n.Event == EEngineEvent::FpgaRequestsStalled && n.Code == REQUEST_DATA_FPGA) {
                return true;
            }
        }
        return false;
    };
    // A few repeats of one request, then progress again: all served.
    for (int i = 0; i < 4; ++i) {
        // Cleared before each request, so that 1 afterwards means this very request was answered.
        Probe.ClearTxRetries();
        Probe.Deliver(Request(0, 'd', 256));
        EXPECT_EQ(Probe.TxRetries(), 1);
    }
    Probe.ClearTxRetries();
    // The offset moves on to 256, which counts as progress after the four equal requests.
    Probe.Deliver(Request(256, 'd', 256));
    EXPECT_EQ(Probe.TxRetries(), 1);
    EXPECT_FALSE(stalled());

    struct Row {
        const char* Name;
        Bytes Request;
    };
    // Offsets 2000 and 600 are the ends of the two files, where an answer has no data left to
    // give. Offset 512 has data, but asking for it again and again gets the device no further.
    const std::vector<Row> rows = {
        {"the same request past the end", Request(2000, 'd', 991)},
        {"the same offset in the middle", Request(512, 'd', 991)},
        {"the algo file's end", Request(600, 'a', 300)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Notifier.Clear();
        int answered = 0;
        // The loop ends at the stall report. The bound of 200 keeps the test finite if none comes.
        for (int i = 0; i < 200 && !stalled(); ++i) {
            Probe.ClearTxRetries();
            Probe.Deliver(row.Request);
            // A served request leaves 1 here and a refused one 0, so the sum counts the answers.
            answered += Probe.TxRetries();
        }
        EXPECT_TRUE(stalled());
        // The exact number of repeats allowed is left open. It only has to be small.
        EXPECT_LE(answered, 20);
        // Once stopped, it stays stopped for that request.
        Probe.ClearTxRetries();
        Probe.Deliver(row.Request);
        EXPECT_EQ(Probe.TxRetries(), 0);
        // A request that progresses is served again.
        Probe.Deliver(Request(0, 'a', 16));
        // Also brings the engine back to serving before the next row begins.
        EXPECT_EQ(Probe.TxRetries(), 1);
    }
}

// The notifier is called with no engine lock held: a front end that reacts to a notification
// by calling the engine (even from another thread, while the call waits) never deadlocks.
TEST_F(CommandsTest, NotificationsArePostedWithoutTheFrameLockHeld) {
    CTraceCapture quiet;
    // Tries the frame lock while the engine is inside the call. If the lock were held, each
    // notification would be recorded as false.
    class CLockCheckingNotifier : public CNotifier {
      public:
        explicit CLockCheckingNotifier(CUpdaterProbe& probe) : Probe(probe) {}
        void PostNotification(const CEngineNotification& notification) override {
            Codes.push_back(notification.Code);
            // The attempt needs another thread, because the calling thread might hold the lock
            // itself and could then learn nothing from trying it. The one-second limit turns a
            // held lock into a false result, not a deadlock.
            std::thread other(
                [&] { LockFree.push_back(Probe.TryTxLockFor(std::chrono::seconds(1))); });
            // Waits for the result before returning, so the engine is still in its call during the
            // attempt and LockFree is never written by two threads at once.
            other.join();
        }
        CUpdaterProbe& Probe;
        std::vector<std::uint32_t> Codes;
        std::vector<bool> LockFree;
    };
    CLockCheckingNotifier checking(Probe);
    // Takes the place of the fixture's recording notifier for the rest of the test.
    Probe.SetNotifier(&checking);
    LoadVme(100, 100);
    Probe.Deliver(Request(0, 'a', 256));  // the whole algo file: its end, then the request
    Probe.Deliver(Request(0, 'd', 256));
    // Both files have 100 bytes, fewer than the 256 requested, so each request posts its stream's
    // end and then the Response.
    EXPECT_EQ(checking.Codes,
              (std::vector<std::uint32_t>{STREAM_ALGO_COMPLETE, REQUEST_DATA_FPGA,
                                          STREAM_DATA_COMPLETE, REQUEST_DATA_FPGA}));
    // One true for each of the four notifications: the lock was free every time.
    EXPECT_EQ(checking.LockFree, std::vector<bool>(4, true));
}

}  // namespace
