// The records a programming pass takes: packed from the file's data, they carry exactly the
// file's bytes (no more: gaps stay gaps), word-aligned, never across 64 KiB, each under the asked
// size; without packing, the file's own records.
#include "files/record_source.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/files/files_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using DataMap = std::map<std::uint32_t, std::uint8_t>;

// Data written at a 32-bit address, in records of RecordSize data bytes as the file holds them.
struct CWrite {
    std::uint32_t Address;
    Bytes Data;
    std::size_t RecordSize;
};

// The HEX text of the writes in order (an extended linear address record wherever the upper half
// of the address changes), and the data the file describes: a later write wins.
std::string HexOf(const std::vector<CWrite>& writes, DataMap& data) {
    std::string text;
    std::uint32_t upper = 0xFFFFFFFF;
    for (const CWrite& write : writes) {
        for (std::size_t at = 0; at < write.Data.size();) {
            const std::uint32_t address = write.Address + static_cast<std::uint32_t>(at);
            if ((address >> 16) != upper) {
                upper = address >> 16;
                text += LinearAddressLine(static_cast<std::uint16_t>(upper));
            }
            const std::size_t room = 0x10000 - (address & 0xFFFF);
            const std::size_t n = std::min({write.RecordSize, write.Data.size() - at, room});
            const Bytes chunk(write.Data.begin() + static_cast<std::ptrdiff_t>(at),
                              write.Data.begin() + static_cast<std::ptrdiff_t>(at + n));
            text += DataLine(static_cast<std::uint16_t>(address & 0xFFFF), chunk);
            for (std::size_t i = 0; i < n; ++i) {
                data[address + static_cast<std::uint32_t>(i)] = chunk[i];
            }
            at += n;
        }
    }
    return text + kEndOfFileLine;
}

// Reads every record of a pass and checks each as a device would take it; gives the data they
// program.
struct CPass {
    DataMap Data;
    std::vector<Bytes> DataRecords;
    std::vector<std::pair<std::uint32_t, std::size_t>> Placed;  // each data record's address, count
    std::uint32_t Records = 0;
    bool EndedWithEndOfFile = false;
};

CPass ReadPass(CImageFiles& files) {
    CPass pass;
    EXPECT_TRUE(files.RewindRecords());
    std::optional<std::uint32_t> base;
    Bytes record(CImageFiles::kRecordRoom);
    while (const std::uint16_t n = files.ReadNextRecord(record.data())) {
        ++pass.Records;
        EXPECT_FALSE(pass.EndedWithEndOfFile) << "a record after the end-of-file record";
        EXPECT_EQ(n, record[0] + 5u);
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sum = static_cast<std::uint8_t>(sum + record[i]);
        }
        EXPECT_EQ(sum, 0) << "checksum of record " << pass.Records;
        switch (record[3]) {
            case kLinearAddress:
                base = static_cast<std::uint32_t>(record[4] << 8 | record[5]) << 16;
                break;
            case kData: {
                EXPECT_TRUE(base.has_value()) << "data before an extended linear address";
                const std::uint32_t address = base.value_or(0) + (record[1] << 8 | record[2]);
                for (std::size_t i = 0; i < record[0]; ++i) {
                    pass.Data[address + static_cast<std::uint32_t>(i)] = record[4 + i];
                }
                pass.DataRecords.emplace_back(record.begin(), record.begin() + n);
                pass.Placed.emplace_back(address, record[0]);
                break;
            }
            case kEndOfFile:
                pass.EndedWithEndOfFile = true;
                break;
            default:
                ADD_FAILURE() << "record type " << int(record[3]);
        }
    }
    return pass;
}

struct CPackCase {
    const char* Name;
    std::vector<CWrite> Writes;
    unsigned MaxDataBytes;
    std::uint32_t Records;  // records of the pass, when the case states it (0: not stated)
};

class PackedRecords : public ::testing::TestWithParam<CPackCase> {};

TEST_P(PackedRecords, CarryExactlyTheFilesDataInWordAlignedRecords) {
    const CPackCase& c = GetParam();
    CTempDir dir;
    DataMap fileData;
    const std::string hex = HexOf(c.Writes, fileData);
    CImageFiles files;
    files.SetRecordPacking(c.MaxDataBytes);
    ASSERT_TRUE(files.LoadHexFile(dir.Write("fw.hex", hex)).IsLoaded());
    ASSERT_TRUE(files.PacksRecords());

    const CPass pass = ReadPass(files);
    EXPECT_EQ(pass.Data, fileData);  // every byte of the file, and nothing in its gaps
    EXPECT_TRUE(pass.EndedWithEndOfFile);
    EXPECT_EQ(static_cast<std::int32_t>(pass.Records), files.GetRecordsToSend());
    EXPECT_EQ(files.GetHexRecordsRead(), files.GetRecordsToSend());
    if (c.Records != 0) {
        EXPECT_EQ(pass.Records, c.Records);
    }
    const unsigned longest = c.MaxDataBytes / 4 * 4;
    for (const Bytes& record : pass.DataRecords) {
        const std::uint16_t low = static_cast<std::uint16_t>(record[1] << 8 | record[2]);
        const std::size_t count = record[0];
        SCOPED_TRACE("record at 0x" + std::to_string(low) + " of " + std::to_string(count));
        EXPECT_LE(count, longest);
        EXPECT_LE(low + count, 0x10000u) << "crosses a 64 KiB boundary";
    }
    // Unaligned starts and ends only where the file's data starts or ends.
    for (const auto& [address, count] : pass.Placed) {
        const std::uint32_t end = address + static_cast<std::uint32_t>(count);
        if (address % 4 != 0) {
            EXPECT_EQ(fileData.count(address - 1), 0u)
                << "starts unaligned at 0x" << std::hex << address;
        }
        if (end % 4 != 0) {
            EXPECT_EQ(fileData.count(end), 0u) << "ends unaligned at 0x" << std::hex << end;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PackedRecords,
    ::testing::Values(
        // 4096 bytes: 16 records of 248 and one of 128, after one address record; the end.
        CPackCase{"aligned", {{0x9D000000, RandomBytes(4096, 1), 16}}, 248, 19},
        CPackCase{"unaligned start and end", {{0x9D000003, RandomBytes(1001, 2), 16}}, 248, 0},
        CPackCase{"gaps stay gaps",
                  {{0x9D000000, RandomBytes(100, 3), 16},
                   {0x9D000200, RandomBytes(50, 4), 16},
                   {0x9D001001, RandomBytes(7, 5), 16}},
                  248,
                  0},
        // 0x9D00FF02 to 0x9D010102: the boundary splits a record and needs a new address record.
        CPackCase{"across a 64 KiB boundary", {{0x9D00FF02, RandomBytes(512, 6), 32}}, 248, 0},
        CPackCase{
            "a file of long unaligned records", {{0x9D000001, RandomBytes(2000, 7), 255}}, 248, 0},
        // 1000 bytes in records of 252 (255 rounded down to a word): the last one short.
        CPackCase{"the last record short", {{0x9D000000, RandomBytes(1000, 8), 16}}, 255, 6},
        CPackCase{"overlapping records: the later wins",
                  {{0x9D000000, RandomBytes(64, 9), 16}, {0x9D000010, Bytes(16, 0xAB), 16}},
                  248,
                  0},
        CPackCase{"outside the flash window, at the file's own addresses",
                  {{0x1D000000, RandomBytes(64, 10), 16}, {0x1FC00000, RandomBytes(16, 11), 16}},
                  248,
                  0},
        CPackCase{"one word a record", {{0x9D000001, RandomBytes(40, 12), 16}}, 4, 0}),
    [](const ::testing::TestParamInfo<CPackCase>& info) {
        std::string name;
        for (const char* c = info.param.Name; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

// Without packing the pass is the file's own records, and the progress total its lines.
TEST(RecordSource, WithoutPackingThePassIsTheFilesRecords) {
    CTempDir dir;
    DataMap fileData;
    const std::string hex = HexOf({{0x9D000000, RandomBytes(100, 13), 16}}, fileData);
    CImageFiles files;
    ASSERT_TRUE(files.LoadHexFile(dir.Write("fw.hex", hex)).IsLoaded());
    EXPECT_FALSE(files.PacksRecords());
    const CPass pass = ReadPass(files);
    EXPECT_EQ(pass.Data, fileData);
    EXPECT_EQ(pass.DataRecords.size(), 7u);  // 6 of 16 bytes and one of 4, as written
    EXPECT_EQ(files.GetRecordsToSend(), files.GetHexLineCount());
}

}  // namespace
