// The MCU HEX file: pair conversion, the line reader, loading (line count and line check), record
// reading and rewinding.
#include "files/hex_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "files/image_files.h"
#include "tests/files/files_test_support.h"

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::int32_t kProgramCapacity = 995;  // what the PROGRAM_FLASH builder passes

// ---------------------------------------------------------------------------------------------
// Pair conversion

struct ConversionRow {
    const char* Name;
    std::string Text;
    Bytes Expected;
};

class HexConversion : public ::testing::TestWithParam<ConversionRow> {};

TEST_P(HexConversion, ConvertsPairsAsHhxDoes) {
    const ConversionRow& row = GetParam();
    Bytes out(row.Text.size() + 1, 0xEE);
    const std::size_t stored =
        ConvertHexRecord(row.Text.data(), row.Text.size(), out.data(), out.size());
    out.resize(stored);
    EXPECT_EQ(out, row.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, HexConversion,
    ::testing::Values(ConversionRow{"upper_case", ":AB\n", {0xAB}},
                      ConversionRow{"lower_case", ":ab\n", {0xAB}},
                      ConversionRow{"mixed_case", ":aB\n", {0xAB}},
                      ConversionRow{"digits", ":0919F0\n", {0x09, 0x19, 0xF0}},
                      ConversionRow{"odd_digit_pairs_with_line_feed", ":ABC\n", {0xAB, 0x0C}},
                      ConversionRow{"odd_digit_at_end_of_text_is_lost", ":ABC", {0xAB}},
                      ConversionRow{"digit_then_non_digit_gives_the_digit", ":1G\n", {0x01}},
                      ConversionRow{"non_digit_first_gives_zero", ":G1\n", {0x00}},
                      ConversionRow{"space_first_gives_zero", ": 5\n", {0x00}},
                      ConversionRow{"zero_then_x", ":0x\n", {0x00}},
                      ConversionRow{"colon_alone_with_line_feed", ":\n", {}},
                      ConversionRow{"colon_alone", ":", {}},
                      ConversionRow{"nul_ends_the_text",
                                    ":12\0"s
                                    "34\n",
                                    {0x12}},
                      ConversionRow{"nul_inside_a_pair",
                                    ":1\0"s
                                    "234\n",
                                    {}},
                      ConversionRow{
                          "pairs_start_after_the_first_character", "AB12\n", {0xB1, 0x02}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(HexConversionBound, StoresNoMoreThanTheBound) {
    const std::string text = ":AABBCCDDEE\n";
    Bytes out(2);  // exactly the bound: the sanitizer sees any write past it
    EXPECT_EQ(ConvertHexRecord(text.data(), text.size(), out.data(), out.size()), 2u);
    EXPECT_EQ(out, (Bytes{0xAA, 0xBB}));
}

TEST(BlankText, RecognisesWhiteSpaceOnly) {
    struct Row {
        std::string Text;
        bool Blank;
    };
    const std::vector<Row> rows = {{"\n", true},      {"   \n", true}, {"\t\r\n", true},
                                   {"\v\f \n", true}, {"", true},      {" :\n", false},
                                   {"\0\n"s, false},  {"x", false},    {":00000001FF\n", false}};
    for (const Row& row : rows) {
        EXPECT_EQ(IsBlankText(row.Text.data(), row.Text.size()), row.Blank) << row.Text;
    }
}

// ---------------------------------------------------------------------------------------------
// The line reader

std::vector<std::string> ReadAllPieces(const std::string& path, std::size_t maxChars) {
    std::vector<std::string> pieces;
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        return pieces;
    }
    CHexLineReader reader(stream);
    std::vector<char> buffer(maxChars + 1);
    while (const std::size_t length = reader.ReadPiece(buffer.data(), maxChars)) {
        EXPECT_EQ(buffer[length], '\0');
        pieces.emplace_back(buffer.data(), length);
    }
    EXPECT_FALSE(reader.HadReadError());
    std::fclose(stream);
    return pieces;
}

TEST(HexLineReader, CrLfReadsExactlyLikeLf) {
    CTempDir dir;
    // Lines of varying length, so that CR LF pairs straddle the reader's block boundaries and the
    // piece limits; a lone CR stays a character.
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += std::string(static_cast<std::size_t>(1 + i % 97), static_cast<char>('A' + i % 26));
        if (i % 50 == 0) {
            text += "\rx";
        }
        text += "\n";
    }
    const std::string lf = dir.Write("lf.txt", text);
    const std::string crlf = dir.Write("crlf.txt", WithCrLf(text));
    for (std::size_t maxChars : {1u, 2u, 3u, 4u, 7u, 98u, 254u, 994u, 999u}) {
        SCOPED_TRACE(maxChars);
        const auto expected = ReadAllPieces(lf, maxChars);
        EXPECT_EQ(ReadAllPieces(crlf, maxChars), expected);
        std::string joined;
        for (const auto& piece : expected) {
            EXPECT_LE(piece.size(), maxChars);
            joined += piece;
        }
        EXPECT_EQ(joined, text);
    }
}

TEST(HexLineReader, PieceEndingOnCrOfCrLfTakesTheLineEnd) {
    CTempDir dir;
    EXPECT_EQ(ReadAllPieces(dir.Write("a.txt", "abc\r\nde\r\n"), 4),
              (std::vector<std::string>{"abc\n", "de\n"}));
    EXPECT_EQ(ReadAllPieces(dir.Write("b.txt", "abc\r"), 4), (std::vector<std::string>{"abc\r"}));
    EXPECT_EQ(ReadAllPieces(dir.Write("c.txt", "ab\r\r\n"), 3),
              (std::vector<std::string>{"ab\r", "\n"}));
}

// ---------------------------------------------------------------------------------------------
// Loading

class HexFileTest : public ::testing::Test {
  protected:
    CLoadResult Load(const std::string& content) {
        Chooser.SetPath(Dir.Write("firmware.hex", content));
        return Files.LoadHexFile();
    }
    // Gives the programming reader any content, even one the load would reject: a good file is
    // loaded, then changed in place, and the pass starts from the first line.
    void LoadForReading(const std::string& content) {
        ASSERT_TRUE(Load(":00000001FF\n"));
        Dir.Write("firmware.hex", content);
        ASSERT_TRUE(Files.RewindHexFile());
    }

    CTempDir Dir;
    CFixedFileChooser Chooser;
    CImageFiles Files{&Chooser};
    CTraceCapture Trace;
};

struct LineCountRow {
    const char* Name;
    std::string Content;
    std::int32_t Count;
    bool Loaded;
    std::string TraceText;
};

class HexLineCount : public HexFileTest, public ::testing::WithParamInterface<LineCountRow> {};

std::string RecordLineOfLength(std::size_t length) {
    return ":" + std::string(length - 1, 'A');
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

TEST_P(HexLineCount, CountsPiecesOf254Characters) {
    const LineCountRow& row = GetParam();
    const CLoadResult result = Load(row.Content);
    EXPECT_EQ(result.IsLoaded(), row.Loaded);
    EXPECT_EQ(result.Count, row.Count);
    EXPECT_EQ(Files.GetHexLineCount(), row.Count);
    EXPECT_EQ(Trace.Text(), row.TraceText);
    EXPECT_TRUE(Files.IsHexOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Files, HexLineCount,
    ::testing::Values(
        LineCountRow{"three_lines_with_final_line_feed", Repeat(kEndOfFileLine, 3), 3, true,
                     "[LoadHexFile] file HEX ready, lenght is 3 lines [hex 0x   3]\n"},
        LineCountRow{"three_lines_without_final_line_feed", Repeat(kEndOfFileLine, 3).substr(0, 35),
                     3, true, "[LoadHexFile] file HEX ready, lenght is 3 lines [hex 0x   3]\n"},
        LineCountRow{"twenty_six_lines", Repeat(kEndOfFileLine, 26), 26, true,
                     "[LoadHexFile] file HEX ready, lenght is 26 lines [hex 0x  1a]\n"},
        LineCountRow{"crlf_lines_count_alike", WithCrLf(Repeat(kEndOfFileLine, 26)), 26, true,
                     "[LoadHexFile] file HEX ready, lenght is 26 lines [hex 0x  1a]\n"},
        LineCountRow{"line_of_253_is_one_piece", RecordLineOfLength(253) + "\n", 1, true,
                     "[LoadHexFile] file HEX ready, lenght is 1 lines [hex 0x   1]\n"},
        LineCountRow{"crlf_line_of_253_is_one_piece", RecordLineOfLength(253) + "\r\n", 1, true,
                     "[LoadHexFile] file HEX ready, lenght is 1 lines [hex 0x   1]\n"},
        LineCountRow{"line_of_254_is_two_pieces", RecordLineOfLength(254) + "\n", 2, true,
                     "[LoadHexFile] file HEX ready, lenght is 2 lines [hex 0x   2]\n"},
        LineCountRow{"line_of_508_is_three_pieces", RecordLineOfLength(508) + "\n", 3, true,
                     "[LoadHexFile] file HEX ready, lenght is 3 lines [hex 0x   3]\n"},
        LineCountRow{"last_line_of_254_without_line_feed", RecordLineOfLength(254), 1, true,
                     "[LoadHexFile] file HEX ready, lenght is 1 lines [hex 0x   1]\n"},
        LineCountRow{"last_line_of_255_without_line_feed", RecordLineOfLength(255), 2, true,
                     "[LoadHexFile] file HEX ready, lenght is 2 lines [hex 0x   2]\n"},
        LineCountRow{"longest_accepted_line_993", RecordLineOfLength(993) + "\n", 4, true,
                     "[LoadHexFile] file HEX ready, lenght is 4 lines [hex 0x   4]\n"},
        LineCountRow{"blank_lines_count_but_are_accepted", kEndOfFileLine + "\n  \n\t\r\n", 4, true,
                     "[LoadHexFile] file HEX ready, lenght is 4 lines [hex 0x   4]\n"},
        LineCountRow{"empty_file", "", 0, false,
                     "[LoadHexFile] file HEX ready, lenght is 0 lines [hex 0x   0]\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct RejectionRow {
    const char* Name;
    std::string Content;
    ELoadFault Fault;
    std::int32_t Line;
    std::string TraceText;
};

class HexRejection : public HexFileTest, public ::testing::WithParamInterface<RejectionRow> {};

TEST_P(HexRejection, FailsWithTheLineNumber) {
    const RejectionRow& row = GetParam();
    const CLoadResult result = Load(row.Content);
    EXPECT_EQ(result.Fault, row.Fault);
    EXPECT_EQ(result.Line, row.Line);
    // The trace and the result give the same reason.
    EXPECT_EQ(Trace.Text(), row.TraceText);
    EXPECT_EQ("[LoadHexFile] " + result.Describe() + "\n", row.TraceText);
    // Nothing of a rejected file can be programmed.
    EXPECT_FALSE(Files.IsHexOpen());
    EXPECT_FALSE(Files.RewindHexFile());
}

INSTANTIATE_TEST_SUITE_P(
    Files, HexRejection,
    ::testing::Values(
        RejectionRow{"text_line", kEndOfFileLine + kEndOfFileLine + "hello\n" + kEndOfFileLine,
                     ELoadFault::NotARecord, 3,
                     "[LoadHexFile] line 3 does not begin with ':', file rejected\n"},
        RejectionRow{"record_after_a_space", " " + kEndOfFileLine, ELoadFault::NotARecord, 1,
                     "[LoadHexFile] line 1 does not begin with ':', file rejected\n"},
        RejectionRow{"line_numbers_count_blank_lines", "\n\n  \nxyz\n", ELoadFault::NotARecord, 4,
                     "[LoadHexFile] line 4 does not begin with ':', file rejected\n"},
        RejectionRow{"crlf_line_numbers", WithCrLf(kEndOfFileLine + "\n#\n"),
                     ELoadFault::NotARecord, 3,
                     "[LoadHexFile] line 3 does not begin with ':', file rejected\n"},
        RejectionRow{"nul_bytes", kEndOfFileLine + "\0\0\0\n"s, ELoadFault::NotARecord, 2,
                     "[LoadHexFile] line 2 does not begin with ':', file rejected\n"},
        RejectionRow{"colon_alone", kEndOfFileLine + ":\n" + kEndOfFileLine,
                     ELoadFault::NoRecordBytes, 2,
                     "[LoadHexFile] line 2 holds no record bytes, file rejected\n"},
        RejectionRow{"colon_alone_at_the_end", kEndOfFileLine + ":", ELoadFault::NoRecordBytes, 2,
                     "[LoadHexFile] line 2 holds no record bytes, file rejected\n"},
        RejectionRow{"line_of_994", kEndOfFileLine + RecordLineOfLength(994) + "\n",
                     ELoadFault::LineTooLong, 2,
                     "[LoadHexFile] line 2 is longer than 993 characters, file rejected\n"},
        RejectionRow{"last_line_of_994_without_line_feed", RecordLineOfLength(994),
                     ELoadFault::LineTooLong, 1,
                     "[LoadHexFile] line 1 is longer than 993 characters, file rejected\n"},
        RejectionRow{"line_of_2000", RecordLineOfLength(2000) + "\n" + kEndOfFileLine,
                     ELoadFault::LineTooLong, 1,
                     "[LoadHexFile] line 1 is longer than 993 characters, file rejected\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(HexFileTest, CancelledChoiceKeepsTheLoadedFile) {
    ASSERT_TRUE(Load(Repeat(kEndOfFileLine, 2)));
    const std::string path = Files.GetHexFilePath();
    Chooser.SetPath(std::nullopt);
    EXPECT_EQ(Files.LoadHexFile().Fault, ELoadFault::NothingChosen);
    EXPECT_TRUE(Files.IsHexOpen());
    EXPECT_EQ(Files.GetHexFilePath(), path);
    EXPECT_EQ(Files.GetHexLineCount(), 2);
    ASSERT_TRUE(Files.RewindHexFile());
    Bytes record(496);
    EXPECT_EQ(Files.ReadNextHexRecord(record.data(), kProgramCapacity), 5);
}

TEST_F(HexFileTest, FileThatCannotBeOpenedLeavesNoStream) {
    ASSERT_TRUE(Load(kEndOfFileLine));
    const std::string missing = Dir.PathOf("missing.hex");
    Chooser.SetPath(missing);
    const CLoadResult result = Files.LoadHexFile();
    EXPECT_EQ(result.Fault, ELoadFault::CannotOpen);
    EXPECT_EQ(result.SystemReason, "No such file or directory");
    EXPECT_FALSE(Files.IsHexOpen());
    EXPECT_EQ(Files.GetHexFilePath(), missing);
    EXPECT_FALSE(Files.RewindHexFile());
}

TEST_F(HexFileTest, NoChooserLoadsNothing) {
    CImageFiles files;
    const CLoadResult result = files.LoadHexFile();
    EXPECT_EQ(result.Fault, ELoadFault::NothingChosen);
    EXPECT_EQ(result.Count, 0);
    EXPECT_FALSE(files.IsHexOpen());
}

TEST_F(HexFileTest, ReplacedStreamsAreClosed) {
    ASSERT_TRUE(Load(kEndOfFileLine));
    const std::size_t open = OpenDescriptorCount();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Load(Repeat(kEndOfFileLine, i + 1)));
    }
    EXPECT_EQ(OpenDescriptorCount(), open);
}

// ---------------------------------------------------------------------------------------------
// Reading records

struct RecordRow {
    const char* Name;
    std::string Content;
    std::int32_t Capacity;
    std::vector<Bytes> Calls;               // what each call delivers; empty = returns 0
    std::vector<std::int32_t> RecordsRead;  // HexRecordsRead after each call
};

class HexRecords : public HexFileTest, public ::testing::WithParamInterface<RecordRow> {};

TEST_P(HexRecords, DeliversEachLineAsBytes) {
    const RecordRow& row = GetParam();
    LoadForReading(row.Content);
    ASSERT_EQ(row.Calls.size(), row.RecordsRead.size());
    // Exactly (capacity - 2) / 2 bytes of room, so an overrun is caught by the sanitizer.
    const std::int32_t room = (std::min(row.Capacity, 1000) - 2) / 2;
    for (std::size_t call = 0; call < row.Calls.size(); ++call) {
        SCOPED_TRACE(call);
        Bytes destination(static_cast<std::size_t>(std::max(room, 1)));
        const std::uint16_t length = Files.ReadNextHexRecord(destination.data(), row.Capacity);
        destination.resize(length);
        EXPECT_EQ(destination, row.Calls[call]);
        EXPECT_EQ(Files.GetHexRecordsRead(), row.RecordsRead[call]);
    }
}

Bytes Head(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + count);
}

const Bytes kEndOfFileBytes = {0x00, 0x00, 0x00, 0x01, 0xFF};
const Bytes kTwentyOne = {0x10, 0x01, 0x00, 0x00, 0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47,
                          0x01, 0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01, 0x40};
const Bytes kLongPattern = Pattern(999, 3);  // a 2000-character line with its line feed
const Bytes kFullRecord = RecordBytes(kData, 0x1234, Pattern(255, 9));

INSTANTIATE_TEST_SUITE_P(
    Files, HexRecords,
    ::testing::Values(
        RecordRow{"data_record_of_21_bytes",
                  HexText(kTwentyOne) + "\n" + kEndOfFileLine,
                  kProgramCapacity,
                  {kTwentyOne, kEndOfFileBytes, {}, {}},
                  {1, 2, 2, 2}},
        RecordRow{"end_of_file_record_once_then_zero",
                  kEndOfFileLine,
                  kProgramCapacity,
                  {kEndOfFileBytes, {}, {}},
                  {1, 1, 1}},
        RecordRow{"lower_case_digits", ":00000001ff\n", kProgramCapacity, {kEndOfFileBytes}, {1}},
        RecordRow{"crlf_line",
                  WithCrLf(HexText(kTwentyOne) + "\n"),
                  kProgramCapacity,
                  {kTwentyOne, {}},
                  {1, 1}},
        RecordRow{"colon_alone_counts_but_gives_nothing",
                  ":\n" + kEndOfFileLine,
                  kProgramCapacity,
                  {{}, kEndOfFileBytes},
                  {1, 2}},
        RecordRow{"colon_abc", ":ABC\n", kProgramCapacity, {{0xAB, 0x0C}}, {1}},
        RecordRow{"colon_abc_at_end_without_line_feed", ":ABC", kProgramCapacity, {{0xAB}}, {1}},
        RecordRow{"blank_lines_are_skipped",
                  "\n   \n\t\r\n" + kEndOfFileLine + "\n\n",
                  kProgramCapacity,
                  {kEndOfFileBytes, {}},
                  {1, 1}},
        RecordRow{"blank_line_never_ends_a_pass",
                  kEndOfFileLine + "\n" + kEndOfFileLine,
                  kProgramCapacity,
                  {kEndOfFileBytes, kEndOfFileBytes, {}},
                  {1, 2, 2}},
        RecordRow{"line_after_a_space_gives_zero_without_counting",
                  " x\n" + kEndOfFileLine,
                  kProgramCapacity,
                  {{}, kEndOfFileBytes},
                  {0, 1}},
        RecordRow{"record_of_255_data_bytes",
                  HexText(kFullRecord) + "\n",
                  kProgramCapacity,
                  {kFullRecord, {}},
                  {1, 1}},
        RecordRow{"line_of_2000_is_cut_at_496_bytes",
                  HexText(kLongPattern) + "\n",
                  kProgramCapacity,
                  {Head(kLongPattern, 496), {}, {}, {}},
                  {1, 1, 1, 1}},
        RecordRow{"capacity_254_stores_126_bytes",
                  HexText(kFullRecord) + "\n",
                  254,
                  {Head(kFullRecord, 126), {}},
                  {1, 1}},
        RecordRow{"capacity_above_the_line_buffer_is_bounded",
                  HexText(kLongPattern) + "\n",
                  5000,
                  {Head(kLongPattern, 499), {}},
                  {1, 1}},
        RecordRow{"capacity_1_reads_nothing", kEndOfFileLine, 1, {{}, {}}, {0, 0}},
        RecordRow{"nul_ends_a_record",
                  ":0102\0"s
                  "0304\n" +
                      kEndOfFileLine,
                  kProgramCapacity,
                  {{0x01, 0x02}, kEndOfFileBytes},
                  {1, 2}},
        RecordRow{"line_of_nul_bytes_gives_zero",
                  "\0\0\0\n"s + kEndOfFileLine,
                  kProgramCapacity,
                  {{}, kEndOfFileBytes},
                  {0, 1}},
        RecordRow{"two_records",
                  DataLine(0x10, {1, 2, 3}) + kEndOfFileLine,
                  kProgramCapacity,
                  {RecordBytes(kData, 0x10, {1, 2, 3}), kEndOfFileBytes},
                  {1, 2}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(HexFileTest, RewindStartsThePassAgain) {
    const std::string content = DataLine(0, {0xAA}) + DataLine(1, {0xBB}) + kEndOfFileLine;
    LoadForReading(content);
    Bytes record(496);
    ASSERT_EQ(Files.ReadNextHexRecord(record.data(), kProgramCapacity), 6);
    ASSERT_EQ(Files.ReadNextHexRecord(record.data(), kProgramCapacity), 6);
    EXPECT_EQ(record[4], 0xBB);
    EXPECT_EQ(Files.GetHexRecordsRead(), 2);

    EXPECT_TRUE(Files.RewindHexFile());
    EXPECT_EQ(Files.GetHexRecordsRead(), 0);
    ASSERT_EQ(Files.ReadNextHexRecord(record.data(), kProgramCapacity), 6);
    EXPECT_EQ(record[4], 0xAA);
    EXPECT_EQ(Files.GetHexRecordsRead(), 1);
}

TEST_F(HexFileTest, AfterLoadingTheStreamSitsAtTheEnd) {
    ASSERT_TRUE(Load(kEndOfFileLine));
    Bytes record(496);
    EXPECT_EQ(Files.ReadNextHexRecord(record.data(), kProgramCapacity), 0);
    EXPECT_EQ(Files.GetHexRecordsRead(), 0);
}

TEST_F(HexFileTest, NoFileMeansNoRecords) {
    Bytes record(496);
    EXPECT_FALSE(Files.RewindHexFile());
    EXPECT_EQ(Files.ReadNextHexRecord(record.data(), kProgramCapacity), 0);
    EXPECT_EQ(Files.ReadNextHexRecord(nullptr, kProgramCapacity), 0);
}

TEST_F(HexFileTest, CrLfFileDeliversTheBytesOfItsLfTwin) {
    std::string text = LinearAddressLine(0x9D00) + "\n";
    for (std::uint16_t i = 0; i < 300; ++i) {
        text += DataLine(static_cast<std::uint16_t>(i * 16),
                         Pattern(i % 17, static_cast<std::uint8_t>(i)));
    }
    text += kEndOfFileLine;
    auto readAll = [this](const std::string& content) {
        std::vector<Bytes> records;
        LoadForReading(content);
        Bytes record(496);
        while (const std::uint16_t length =
                   Files.ReadNextHexRecord(record.data(), kProgramCapacity)) {
            records.emplace_back(record.begin(), record.begin() + length);
        }
        return records;
    };
    const auto lf = readAll(text);
    EXPECT_EQ(lf.size(), 302u);
    EXPECT_EQ(readAll(WithCrLf(text)), lf);
}

}  // namespace
