// A load on one thread while another thread reads: each read sees one whole file, old or new, and
// never a stream that is being replaced (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "files/image_files.h"
#include "tests/files/files_test_support.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

// The order of the members matters. Silent must exist before Previous is initialised, because that
// step installs it as the sink, and the destructor puts the old sink back while Silent is still
// alive. Files is destroyed before Dir, so before the directory is removed.
class FilesConcurrency : public ::testing::Test {
  protected:
    FilesConcurrency() : Previous(SetTraceSink(&Silent)) {}
    ~FilesConcurrency() override { SetTraceSink(Previous); }

    CNullTraceSink Silent;
    CTraceSink* Previous;
    CTempDir Dir;
    CImageFiles Files;
};

TEST_F(FilesConcurrency, ChunkReadsDuringVmeLoads) {
    constexpr std::size_t kSize = 4096;
    // The two patterns differ by one at every offset, so a chunk mixing bytes of both files
    // matches neither.
    const Bytes first = Pattern(kSize, 1);
    const Bytes second = Pattern(kSize, 2);
    const std::string paths[2] = {Dir.Write("one.vme", first), Dir.Write("two.vme", second)};
    ASSERT_TRUE(Files.LoadHexFile_vme('d', paths[0]));

    std::atomic<bool> loading{true};
    std::thread loader([&] {
        for (int i = 1; i <= 200; ++i) {
            // A fatal assertion would return from the lambda before loading is cleared, and the
            // reading loop would never end.
            EXPECT_TRUE(Files.LoadHexFile_vme('d', paths[i % 2]));
        }
        loading = false;
    });

    Bytes out(258);
    int mismatches = 0;
    int reads = 0;
    // The minimum of 100 reads keeps the test meaningful if the loader finishes first.
    for (std::uint32_t i = 0; loading || reads < 100; ++i, ++reads) {
        if (i % 16 == 15) {
            Files.ReopenVmeFiles();
        }
        const std::uint32_t offset = (i * 256) % kSize;
        ASSERT_EQ(Files.GetNextHexRecord_vme(out.data(), 'd', offset, 256), 256);
        // The returned 256 counts only the file's data, which starts after two leading bytes;
        // hence the buffer of 258.
        const Bytes chunk(out.begin() + 2, out.end());
        if (chunk != Bytes(first.begin() + offset, first.begin() + offset + 256) &&
            chunk != Bytes(second.begin() + offset, second.begin() + offset + 256)) {
            ++mismatches;
        }
    }
    loader.join();
    EXPECT_EQ(mismatches, 0);
}

TEST_F(FilesConcurrency, ImageCrcAndRecordsDuringHexLoads) {
    const std::string texts[2] = {
        LinearAddressLine(0x9D00) + DataLine(0, Pattern(16, 1)) + kEndOfFileLine,
        LinearAddressLine(0x9D00) + DataLine(0x100, Pattern(32, 2)) + kEndOfFileLine};
    const std::string paths[2] = {Dir.Write("one.hex", texts[0]), Dir.Write("two.hex", texts[1])};
    struct Result {
        std::uint32_t Start, Length;
        std::uint16_t Crc;
        bool operator==(const Result&) const = default;
    };
    Result expected[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Files.LoadHexFile(paths[i]));
        Files.GetImageCrc(expected[i].Start, expected[i].Length, expected[i].Crc);
    }
    // Start, length and CRC are compared together, so the two files must give different results,
    // or a mixed-up read could pass unnoticed. Their data differs in place and size: 16 bytes at 0
    // and 32 bytes at 0x100.
    ASSERT_FALSE(expected[0] == expected[1]);

    std::atomic<bool> loading{true};
    std::thread loader([&] {
        for (int i = 0; i < 200; ++i) {
            EXPECT_TRUE(Files.LoadHexFile(paths[i % 2]));
        }
        loading = false;
    });

    int mismatches = 0;
    int reads = 0;
    Bytes record(496);
    // Both files begin with this same record, so it is right whichever one is loaded: 02 00 00 04
    // 9D 00 and the checksum 5D, 7 bytes in all.
    const Bytes firstRecord = RecordBytes(kLinearAddress, 0, {0x9D, 0x00});
    for (; loading || reads < 50; ++reads) {
        Result result{};
        Files.GetImageCrc(result.Start, result.Length, result.Crc);
        if (!(result == expected[0]) && !(result == expected[1])) {
            ++mismatches;
        }
        // A load between the rewind and the read leaves the new stream at its end: 0 then.
        Files.RewindHexFile();
        const std::uint16_t length = Files.ReadNextHexRecord(record.data(), 995);
        if (length != 0 && Bytes(record.begin(), record.begin() + length) != firstRecord) {
            ++mismatches;
        }
    }
    loader.join();
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
