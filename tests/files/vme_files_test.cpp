// The VME files: loading and measuring, chunk reads with their trace, served counts, reopening.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "files/image_files.h"
#include "tests/files/files_test_support.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

// Ties the files on disk to a copy in memory: LoadVme writes a file and records its bytes, and
// Request compares what is served with that record. A test can therefore state just lengths,
// counts and trace text, and the bytes are still checked.
class VmeFilesTest : public ::testing::Test {
  protected:
    // Any type but 'a' maps to data.vme, so loading an unknown type such as 'x' overwrites the
    // DATA file on disk.
    static std::string NameOf(char type) { return type == 'a' ? "algo.vme" : "data.vme"; }

    // The expected bytes are replaced before the load, so a Request after a second load of the
    // same type is checked against the new content.
    CLoadResult LoadVme(char type, const Bytes& content) {
        Contents[type] = content;
        return Files.LoadHexFile_vme(type, Dir.Write(NameOf(type), content));
    }

    // Requests one chunk into a buffer of exactly to_read + 2 bytes and checks that the length
    // in front matches the result and that the bytes are the file's bytes at that offset.
    std::uint16_t Request(char type, std::uint32_t offset, std::uint16_t toRead) {
        // The 0xEE fill makes a length left unwritten read as 0xEEEE (61166), so a refused request
        // passes only if it really stores 0 in front.
        Bytes out(static_cast<std::size_t>(toRead) + 2, 0xEE);
        const std::uint16_t length = Files.GetNextHexRecord_vme(out.data(), type, offset, toRead);
        // The length is stored low byte first: 256 arrives as 0x00, 0x01.
        EXPECT_EQ(out[0] | out[1] << 8, length);
        // A request that gives nothing may have an offset far past the end, such as 0xFFFFFFFF,
        // from which no valid iterator could be formed.
        if (length > 0) {
            const Bytes& file = Contents[type];
            EXPECT_LE(offset + length, file.size());
            EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 2 + length),
                      Bytes(file.begin() + offset, file.begin() + offset + length));
        }
        return length;
    }

    // Declared before Files, so it is destroyed after it: the open streams go before the directory
    // they read from.
    CTempDir Dir;
    CImageFiles Files;
    CTraceCapture Trace;
    // A test that changes a file on disk without LoadVme must change its entry here too, or
    // Request compares with stale bytes.
    std::map<char, Bytes> Contents;  // what each file holds now
};

// ---------------------------------------------------------------------------------------------
// Chunks

struct ChunkRequest {
    char Type;
    std::uint32_t Offset;
    std::uint16_t ToRead;
    // The expected result, below ToRead when the file ends first: offset 768 of a 1000-byte file
    // gives 232 for a request of 256.
    std::uint16_t Length;
    std::string TraceEnd;  // what follows the request's own words on its trace line
};

// One sequence of requests on freshly loaded files, with the state expected after the last of
// them.
struct ChunkRow {
    const char* Name;
    std::optional<std::size_t> AlgoSize;  // nothing: not loaded
    // Nothing and 0 are different cases: an empty DATA file loads and answers with eof, while one
    // not loaded answers with a stream error.
    std::optional<std::size_t> DataSize;
    std::vector<ChunkRequest> Requests;
    // Just chunks filled to the requested length count. The 1000-byte file read by 256 ends at
    // 768, because the last 232 bytes came short.
    std::int32_t AlgoServed;
    std::int32_t DataServed;
    // A request for a known type sets this even when its stream is not loaded; an unknown type
    // leaves it as it was.
    char LastType;
};

// VmeFilesTest already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class VmeChunks : public VmeFilesTest, public ::testing::WithParamInterface<ChunkRow> {};

// std::hex stays in force on the stream, so without std::dec a to_read of 256 would print as 100.
// The words end in a space, which is why an ending such as " *** eof ***" shows two spaces in the
// trace.
std::string RequestWords(const ChunkRequest& request) {
    std::ostringstream words;
    words << "[GetNextHexRecord_vme] type_file '" << request.Type << "' offset 0x" << std::hex
          << request.Offset << std::dec << " to_read " << request.ToRead << " ";
    return words.str();
}

TEST_P(VmeChunks, ServesTheRequestedBytes) {
    const ChunkRow& row = GetParam();
    if (row.AlgoSize) {
        ASSERT_TRUE(LoadVme('a', Pattern(*row.AlgoSize, 0x11)));
    }
    if (row.DataSize) {
        ASSERT_TRUE(LoadVme('d', Pattern(*row.DataSize, 0x77)));
    }
    for (const ChunkRequest& request : row.Requests) {
        SCOPED_TRACE(RequestWords(request));
        // Drops the load's own line and the previous request's, so the comparison below sees one
        // request's trace.
        Trace.Clear();
        EXPECT_EQ(Request(request.Type, request.Offset, request.ToRead), request.Length);
        EXPECT_EQ(Trace.Text(), RequestWords(request) + request.TraceEnd);
    }
    EXPECT_EQ(Files.GetAlgoBytesServed(), row.AlgoServed);
    EXPECT_EQ(Files.GetDataBytesServed(), row.DataServed);
    EXPECT_EQ(Files.GetLastVmeType(), row.LastType);
}

// The rows sit on the edges of a chunk. Offset 900 plus 100 ends exactly at 1000 and is a full,
// counted read, while offset 1000 plus 100 in 1024 bytes gives 24 and is not counted. An offset
// equal to the size is already eof. The names go to GoogleTest unchanged, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, VmeChunks,
    ::testing::Values(
        ChunkRow{"data_file_of_1024_in_chunks_of_256",
                 std::nullopt,
                 1024,
                 {{'d', 0, 256, 256, "readed 256\n"},
                  {'d', 256, 256, 256, "readed 256\n"},
                  {'d', 512, 256, 256, "readed 256\n"},
                  {'d', 768, 256, 256, "readed 256\n"},
                  {'d', 1024, 256, 0, " *** eof ***\n"}},
                 0,
                 1024,
                 'd'},
        ChunkRow{"algo_file_of_1000_in_chunks_of_256",
                 1000,
                 std::nullopt,
                 {{'a', 0, 256, 256, "readed 256\n"},
                  {'a', 256, 256, 256, "readed 256\n"},
                  {'a', 512, 256, 256, "readed 256\n"},
                  {'a', 768, 256, 232, "last readed 232\n"}},
                 768,
                 0,
                 'a'},
        ChunkRow{"same_offset_twice_counts_twice",
                 std::nullopt,
                 1024,
                 {{'d', 256, 256, 256, "readed 256\n"}, {'d', 256, 256, 256, "readed 256\n"}},
                 0,
                 512,
                 'd'},
        ChunkRow{"both_files_interleaved",
                 1000,
                 1024,
                 {{'a', 0, 100, 100, "readed 100\n"},
                  {'d', 1000, 100, 24, "last readed 24\n"},
                  {'a', 900, 100, 100, "readed 100\n"}},
                 200,
                 0,
                 'a'},
        ChunkRow{"other_type_keeps_the_last_type",
                 std::nullopt,
                 1024,
                 {{'d', 0, 16, 16, "readed 16\n"}, {'x', 0, 16, 0, "Error type_file 'x'\n"}},
                 0,
                 16,
                 'd'},
        ChunkRow{
            "zero_bytes_logs_nothing_more", std::nullopt, 1024, {{'d', 0, 0, 0, ""}}, 0, 0, 'd'},
        ChunkRow{
            "offset_past_the_end",
            std::nullopt,
            1024,
            {{'d', 5000, 256, 0, " *** eof ***\n"}, {'d', 0xFFFFFFFF, 16, 0, " *** eof ***\n"}},
            0,
            0,
            'd'},
        ChunkRow{
            "empty_data_file", std::nullopt, 0, {{'d', 0, 256, 0, " *** eof ***\n"}}, 0, 0, 'd'},
        ChunkRow{"stream_not_loaded",
                 std::nullopt,
                 1024,
                 {{'a', 0, 16, 0, "Error in stream type_file 'a' ***\n"}},
                 0,
                 0,
                 'a'},
        ChunkRow{"largest_answer_chunk",
                 std::nullopt,
                 2000,
                 {{'d', 0, 990, 990, "readed 990\n"}, {'d', 990, 990, 990, "readed 990\n"}},
                 0,
                 1980,
                 'd'}),
    [](const auto& info) { return std::string(info.param.Name); });

// The lines are spelled out here without RequestWords, so a mistake in that helper cannot hide in
// both sides of the comparison.
TEST_F(VmeFilesTest, TraceLineReadsInFull) {
    ASSERT_TRUE(LoadVme('d', Pattern(1024, 1)));
    Trace.Clear();
    Request('d', 256, 256);
    // 768 plus 512 runs past 1024, so 256 bytes come back and the line says "last readed".
    Request('d', 768, 512);
    EXPECT_EQ(Trace.Text(),
              "[GetNextHexRecord_vme] type_file 'd' offset 0x100 to_read 256 readed 256\n"
              "[GetNextHexRecord_vme] type_file 'd' offset 0x300 to_read 512 last readed 256\n");
}

// ---------------------------------------------------------------------------------------------
// Loading

TEST_F(VmeFilesTest, LoadResultsBySizeAndType) {
    // An empty TraceText also marks a refused type: the count must then be 0 and the size getters
    // are not checked.
    struct Row {
        char Type;
        std::size_t Size;
        ELoadFault Fault;
        std::string TraceText;
    };
    // The hex size is padded to four places, so 1000 prints as " 3e8", and 70000 simply grows to
    // five digits. An empty ALGO file is a fault but still traces its size; an empty DATA file is
    // accepted.
    const std::vector<Row> rows = {
        {'a', 1000, ELoadFault::None,
         "[LoadHexFile_vme] file ALGO size is 1000 bytes [hex 0x 3e8]\n"},
        {'a', 0, ELoadFault::EmptyFile,
         "[LoadHexFile_vme] file ALGO size is 0 bytes [hex 0x   0]\n"},
        {'d', 1024, ELoadFault::None,
         "[LoadHexFile_vme] file DATA size is 1024 bytes [hex 0x 400]\n"},
        {'d', 0, ELoadFault::None, "[LoadHexFile_vme] file DATA size is 0 bytes [hex 0x   0]\n"},
        {'d', 70000, ELoadFault::None,
         "[LoadHexFile_vme] file DATA size is 70000 bytes [hex 0x11170]\n"},
        {'x', 10, ELoadFault::UnknownType, ""},
        {'\0', 10, ELoadFault::UnknownType, ""},
    };
    for (const Row& row : rows) {
        // The count-and-character constructor also takes the '\0' row, which a C string would show
        // as empty.
        SCOPED_TRACE(std::string(1, row.Type) + " " + std::to_string(row.Size));
        Trace.Clear();
        const CLoadResult result = LoadVme(row.Type, Pattern(row.Size, 3));
        EXPECT_EQ(result.Fault, row.Fault);
        EXPECT_EQ(result.Count, row.TraceText.empty() ? 0 : static_cast<std::int32_t>(row.Size));
        EXPECT_EQ(Trace.Text(), row.TraceText);
        if (!row.TraceText.empty()) {
            EXPECT_EQ(row.Type == 'a' ? Files.GetAlgoSize() : Files.GetDataSize(),
                      static_cast<std::int32_t>(row.Size));
        }
    }
}

TEST_F(VmeFilesTest, NewLoadResetsTheServedCount) {
    ASSERT_TRUE(LoadVme('a', Pattern(1000, 1)));
    ASSERT_EQ(Request('a', 0, 500), 500);
    EXPECT_EQ(Files.GetAlgoBytesServed(), 500);
    ASSERT_TRUE(LoadVme('a', Pattern(2000, 2)));
    EXPECT_EQ(Files.GetAlgoBytesServed(), 0);
    EXPECT_EQ(Files.GetAlgoSize(), 2000);
    // The range ends at 2000, beyond the old file's 1000 bytes, so the old stream or size could
    // not give a full chunk.
    EXPECT_EQ(Request('a', 1500, 500), 500);  // served from the new file
}

TEST_F(VmeFilesTest, FileThatCannotBeOpenedLeavesNoStream) {
    // A good load comes first so that there is an open stream for the failed load to drop; the
    // request below must not be served from it.
    ASSERT_TRUE(LoadVme('a', Pattern(1000, 1)));
    const std::string missing = Dir.PathOf("missing.vme");
    // Called directly because LoadVme would create the file.
    const CLoadResult result = Files.LoadHexFile_vme('a', missing);
    EXPECT_EQ(result.Fault, ELoadFault::CannotOpen);
    EXPECT_EQ(result.Describe(), "cannot be opened: No such file or directory");
    EXPECT_EQ(Files.GetAlgoFilePath(), missing);
    Trace.Clear();
    EXPECT_EQ(Request('a', 0, 16), 0);
    EXPECT_EQ(Trace.Text(),
              "[GetNextHexRecord_vme] type_file 'a' offset 0x0 to_read 16 "
              "Error in stream type_file 'a' ***\n");
}

TEST_F(VmeFilesTest, ReplacedStreamsAreClosed) {
    ASSERT_TRUE(LoadVme('a', Pattern(1000, 1)));
    ASSERT_TRUE(LoadVme('d', Pattern(1000, 2)));
    // Taken with both streams open, so each later load or reopen must close one descriptor for
    // every one it opens. One leaked per load would leave the count 20 higher.
    const std::size_t open = OpenDescriptorCount();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(LoadVme(i % 2 == 0 ? 'a' : 'd', Pattern(100 + i, 3)));
        Files.ReopenVmeFiles();
    }
    EXPECT_EQ(OpenDescriptorCount(), open);
}

// ---------------------------------------------------------------------------------------------
// Reopening and files that change on disk

TEST_F(VmeFilesTest, ReopenServesFromTheStartAndKeepsTheCounts) {
    ASSERT_TRUE(LoadVme('a', Pattern(1000, 1)));
    ASSERT_TRUE(LoadVme('d', Pattern(1024, 2)));
    ASSERT_EQ(Request('a', 0, 256), 256);
    ASSERT_EQ(Request('d', 0, 512), 512);
    Files.ReopenVmeFiles();
    EXPECT_EQ(Files.GetAlgoBytesServed(), 256);
    EXPECT_EQ(Files.GetDataBytesServed(), 512);
    EXPECT_EQ(Files.GetLastVmeType(), 'd');
    EXPECT_EQ(Files.GetAlgoSize(), 1000);
    EXPECT_EQ(Request('a', 256, 256), 256);
    // Just 24 bytes remain after offset 1000, a short read that adds nothing to the DATA count.
    EXPECT_EQ(Request('d', 1000, 256), 24);
    // The 256 from before the reopen plus the full chunk after it.
    EXPECT_EQ(Files.GetAlgoBytesServed(), 512);
}

TEST_F(VmeFilesTest, ReopenPicksUpTheFilesCurrentContents) {
    ASSERT_TRUE(LoadVme('d', Pattern(1024, 1)));
    // The size stays 1024, so the byte comparison in Request is what tells the new contents from
    // the old.
    Contents['d'] = Pattern(1024, 9);
    Dir.Write(NameOf('d'), Contents['d']);
    Files.ReopenVmeFiles();
    EXPECT_EQ(Request('d', 0, 1024), 1024);
}

TEST_F(VmeFilesTest, ShrunkFileSendsOnlyTheBytesStillThere) {
    ASSERT_TRUE(LoadVme('d', Pattern(1024, 1)));
    ASSERT_EQ(Request('d', 0, 1024), 1024);  // the stream has read the whole file once
    // Cut while the stream is open and with no reopen, so the size measured at load, 1024, no
    // longer holds. From offset 512 there are 600 - 512 = 88 bytes left, and offset 768 is past
    // the end.
    std::filesystem::resize_file(Dir.PathOf(NameOf('d')), 600);
    Contents['d'].resize(600);
    Trace.Clear();
    EXPECT_EQ(Request('d', 512, 256), 88);
    EXPECT_EQ(Request('d', 768, 256), 0);
    EXPECT_EQ(Trace.Text(),
              "[GetNextHexRecord_vme] type_file 'd' offset 0x200 to_read 256 last readed 88\n"
              "[GetNextHexRecord_vme] type_file 'd' offset 0x300 to_read 256  *** eof ***\n");
}

TEST_F(VmeFilesTest, ReadErrorGivesZeroAndTheStreamRecoversOnReopen) {
    ASSERT_TRUE(LoadVme('a', Pattern(1000, 1)));
    // The path now names a directory: it opens, but every read fails.
    const std::string path = Dir.PathOf(NameOf('a'));
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    // The open stream still belongs to the removed file; the reopen makes it follow the path to
    // the directory.
    Files.ReopenVmeFiles();
    Trace.Clear();
    EXPECT_EQ(Request('a', 0, 16), 0);
    // The second request must report the read error again, not eof.
    EXPECT_EQ(Request('a', 16, 16), 0);
    EXPECT_EQ(Trace.Text(),
              "[GetNextHexRecord_vme] type_file 'a' offset 0x0 to_read 16 "
              " *** ferror in file 'a' ***\n"
              "[GetNextHexRecord_vme] type_file 'a' offset 0x10 to_read 16 "
              " *** ferror in file 'a' ***\n");
    EXPECT_EQ(Files.GetAlgoBytesServed(), 0);

    // The path must be free again before the file can be written back; remove also deletes an
    // empty directory.
    std::filesystem::remove(path);
    Dir.Write(NameOf('a'), Contents['a']);
    Files.ReopenVmeFiles();
    EXPECT_EQ(Request('a', 16, 16), 16);
}

TEST_F(VmeFilesTest, NullBufferIsRefused) {
    ASSERT_TRUE(LoadVme('d', Pattern(1024, 1)));
    // Bypasses Request, which supplies a buffer of its own.
    EXPECT_EQ(Files.GetNextHexRecord_vme(nullptr, 'd', 0, 16), 0);
    EXPECT_EQ(Files.GetDataBytesServed(), 0);
}

}  // namespace
