// Packed records against the device simulator: the same file sent as its own records and packed
// leaves the device with the same flash, byte for byte, and asks the same READ_CRC; packed, it
// takes fewer frames, each within the device's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "files/record_source.h"
#include "runner/exit_codes.h"
#include "runner/unit_runner.h"
#include "sim/device_simulator.h"
#include "tests/files/files_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Together these cover 0x9D000000 up to, but not including, 0x9D500000; the case with data at
// 0x1FC00000 writes outside that range.
constexpr std::uint32_t kFlashBase = 0x9D000000;
constexpr std::uint32_t kFlashSize = 0x500000;

// Keeps the errors so that a failed update can show them beside its exit code.
class CSilentReporter : public CRunReporter {
  public:
    void Sentence(const std::string& /*text*/) override {}
    void Error(const std::string& text) override { Errors += text + "\n"; }
    std::string Errors;
};

// One contiguous run of data; RecordSize is the most data bytes a record made from it may hold.
struct CWrite {
    std::uint32_t Address;
    Bytes Data;
    std::size_t RecordSize;
};

// Turns the writes into Intel HEX text, in the order given. For 700 bytes at 0x9D00FF02 in 16-byte
// records, 254 bytes fit below the 64 KiB boundary: fifteen full records and one of 14. An address
// line for 0x9D01 follows, then the other 446 bytes. A next write at 0x9D010401 needs no new
// address line, because the upper half is unchanged.
std::string HexOf(const std::vector<CWrite>& writes) {
    std::string text;
    // No 16-bit upper half can equal this, so the first record is always preceded by an address
    // line.
    std::uint32_t upper = 0xFFFFFFFF;
    for (const CWrite& write : writes) {
        for (std::size_t at = 0; at < write.Data.size();) {
            const std::uint32_t address = write.Address + static_cast<std::uint32_t>(at);
            if ((address >> 16) != upper) {
                upper = address >> 16;
                text += LinearAddressLine(static_cast<std::uint16_t>(upper));
            }
            // A data record carries only a 16-bit offset, so it is cut at the 64 KiB boundary
            // rather than run past it.
            const std::size_t room = 0x10000 - (address & 0xFFFF);
            const std::size_t n = std::min({write.RecordSize, write.Data.size() - at, room});
            text += DataLine(static_cast<std::uint16_t>(address & 0xFFFF),
                             Bytes(write.Data.begin() + static_cast<std::ptrdiff_t>(at),
                                   write.Data.begin() + static_cast<std::ptrdiff_t>(at + n)));
            at += n;
        }
    }
    return text + kEndOfFileLine;
}

// What one update left behind: the device's whole flash, the READ_CRC it was asked, its
// PROGRAM_FLASH frames on the wire, and the unit's record.
struct CUpdateSeen {
    CUnitRecord Record;
    Bytes Flash;
    Bytes ReadCrc;
    std::vector<std::size_t> ProgramFrameSizes;
};

// Runs one whole update on a fresh simulator, so nothing in flash carries over between the two
// runs being compared. A packRecords of 0 sends the file's own records.
CUpdateSeen Update(const std::string& hexPath, unsigned packRecords) {
    CUpdateSeen seen;
    CDeviceConfig config;
    config.EraseDelayMs = 0;
    config.PullFpgaFiles = false;
    CDeviceSimulator device(config);
    if (!device.StartOnPty()) {
        // The ASSERT macros need a function returning void, so the failure is added by hand and an
        // empty result returned; the caller's size check then stops the test.
        ADD_FAILURE() << device.LastError();
        return seen;
    }
    CUnitJob job;
    job.HexPath = hexPath;
    job.PackRecords = packRecords;
    CChosenPort port;
    port.Port.Path = device.SlavePath();
    CSilentReporter reporter;
    seen.Record = RunUnit(job, port, reporter, CUnitSettings());
    EXPECT_EQ(seen.Record.ExitCode, kExitSuccess) << reporter.Errors;
    device.WaitForApplication(std::chrono::seconds(2));
    seen.Flash = device.FlashBytes(kFlashBase, kFlashSize);
    for (const CReceivedFrame& frame : device.ReceivedFrames()) {
        // The payload must be known not to be empty before its first byte, the command, is read.
        if (!frame.CrcValid || frame.Payload.empty()) {
            continue;
        }
        if (frame.Payload[0] == kReadCrc) {
            // A later READ_CRC replaces an earlier one, so the last is kept.
            seen.ReadCrc = frame.Payload;
        } else if (frame.Payload[0] == kProgramFlash) {
            // The size on the wire is what the 1000-byte limit is checked against, and escaping
            // makes it larger than the payload.
            seen.ProgramFrameSizes.push_back(frame.Wire.size());
        }
    }
    device.Stop();
    return seen;
}

// Repeats 0x01, 0x04, 0x10, so that a size of 4 gives 01 04 10 01. With every byte needing an
// escape, this is the hardest data for keeping a packed frame within its limit.
Bytes Escapable(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = std::array<std::uint8_t, 3>{0x01, 0x04, 0x10}[i % 3];
    }
    return bytes;
}

struct CDeviceCase {
    const char* Name;
    std::vector<CWrite> Writes;
    bool FewerFrames;  // false: the file's own records are about as long already
};

TEST(PackedRecordsOnTheDevice, SameFlashAndSameReadCrcInFewerFrames) {
    const std::vector<CDeviceCase> cases = {
        {"16-byte records at 0x1D000000", {{0x1D000000, RandomBytes(20000, 1), 16}}, true},
        {"gaps, unaligned ends, across 64 KiB",
         {{0x9D00FF02, RandomBytes(700, 2), 16}, {0x9D010401, RandomBytes(33, 3), 16}},
         true},
        {"a file of 255-byte records", {{0x9D000100, RandomBytes(6000, 4), 255}}, false},
        {"bytes that all need escaping", {{0x9D000000, Escapable(3000), 16}}, true},
        {"data outside the flash too",
         {{0x9D000000, RandomBytes(1000, 5), 16}, {0x1FC00000, RandomBytes(64, 6), 16}},
         true},
    };
    for (const CDeviceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CTempDir dir;
        const std::string hex = dir.Write("fw.hex", HexOf(c.Writes));
        const CUpdateSeen asFile = Update(hex, 0);
        const CUpdateSeen packed = Update(hex, CRecordPacking::kDefaultDataBytes);
        // Without this, two updates that never started would compare equal, both with empty flash.
        ASSERT_EQ(asFile.Flash.size(), kFlashSize);
        EXPECT_TRUE(asFile.Flash == packed.Flash) << "the two flashes differ";
        ASSERT_FALSE(asFile.ReadCrc.empty());
        EXPECT_EQ(packed.ReadCrc, asFile.ReadCrc);
        EXPECT_EQ(packed.Record.VerifiedCrc, asFile.Record.VerifiedCrc);

        EXPECT_FALSE(asFile.Record.RecordsPacked);
        EXPECT_TRUE(packed.Record.RecordsPacked);
        EXPECT_LE(packed.Record.RecordDataBytes, CRecordPacking::kDefaultDataBytes);
        // The runner's own count must match the frames the simulator received with a valid CRC,
        // which ties the record to what was really sent.
        EXPECT_EQ(packed.Record.ProgramFrames, packed.ProgramFrameSizes.size());
        EXPECT_EQ(asFile.Record.ProgramFrames, asFile.ProgramFrameSizes.size());
        EXPECT_LE(packed.Record.ProgramFrames, asFile.Record.ProgramFrames);
        // Packing may never take more frames, but a strict gain is asked only where the file's
        // records are short; 255-byte records leave little to join.
        if (c.FewerFrames) {
            EXPECT_LT(packed.Record.ProgramFrames, asFile.Record.ProgramFrames);
        }
        for (const std::size_t size : packed.ProgramFrameSizes) {
            EXPECT_LE(size, 1000u);
        }
    }
}

}  // namespace
