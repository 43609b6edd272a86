// The MCU HEX file: pair conversion, the line reader, loading (line count and line check), record
// reading and rewinding.
#include "files/hex_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "files/image_files.h"
#include "tests/files/files_test_support.h"

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The capacity counts characters, not bytes. With 995 a record delivers at most (995 - 2) / 2 =
// 496 bytes, so the tests below that read with it use 496-byte buffers.
constexpr std::int32_t kProgramCapacity = 995;  // what the PROGRAM_FLASH builder passes

// ---------------------------------------------------------------------------------------------
// Pair conversion

struct ConversionRow {
    const char* Name;
    // Held as std::string so that a row can carry NUL characters; such rows need the s suffix on
    // the literal, or the text would end at the first NUL.
    std::string Text;
    Bytes Expected;
};

// Needs no state of its own, since ConvertHexRecord works on the caller's buffers alone.
class HexConversion : public ::testing::TestWithParam<ConversionRow> {};

TEST_P(HexConversion, ConvertsPairsAsHhxDoes) {
    const ConversionRow& row = GetParam();
    // One byte per character plus one is more than the pairs can fill, so the bound plays no part
    // here. The 0xEE filler appears in no expected result: if the function reported a byte it had
    // not written, the comparison would show it.
    Bytes out(row.Text.size() + 1, 0xEE);
    const std::size_t stored =
        ConvertHexRecord(row.Text.data(), row.Text.size(), out.data(), out.size());
    out.resize(stored);
    EXPECT_EQ(out, row.Expected);
}

// The first character is skipped unseen, then characters are taken two at a time. ":ABC\n" gives
// AB and then the pair C, line feed, which yields 0C; without the line feed C has no partner and
// is dropped. "AB12\n" loses its A and gives B1, 02. A bad first character makes the whole pair
// 00, while a NUL in a pair ends the text with nothing stored for that pair. The NUL literals are
// split because "\0" followed directly by "34" would be read as the octal escape \034.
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

// Five pairs are offered for two bytes of room. The result is the number of bytes stored, not the
// number the text could have given.
TEST(HexConversionBound, StoresNoMoreThanTheBound) {
    const std::string text = ":AABBCCDDEE\n";
    Bytes out(2);  // exactly the bound: the sanitizer sees any write past it
    EXPECT_EQ(ConvertHexRecord(text.data(), text.size(), out.data(), out.size()), 2u);
    EXPECT_EQ(out, (Bytes{0xAA, 0xBB}));
}

// A blank line is skipped by the record reader but a non-blank line without a colon is not, so
// this distinction decides whether a line is passed over or answered with 0.
TEST(BlankText, RecognisesWhiteSpaceOnly) {
    struct Row {
        std::string Text;
        bool Blank;
    };
    // Empty text counts as blank, but NUL is no white space. The NUL row needs its s suffix to
    // keep both characters.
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
    // Binary mode keeps the C library from translating line ends, so the reader itself has to deal
    // with each CR LF.
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        return pieces;
    }
    // The stream stays in this function's hands: it is closed below while the reader is still in
    // scope.
    CHexLineReader reader(stream);
    // The extra element takes the NUL that follows a piece of full length.
    std::vector<char> buffer(maxChars + 1);
    // Length 0 ends the loop for the end of the file and for a read error alike, hence the
    // HadReadError check after it.
    while (const std::size_t length = reader.ReadPiece(buffer.data(), maxChars)) {
        EXPECT_EQ(buffer[length], '\0');
        // Built from pointer and length, so a NUL inside a piece would not shorten it.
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
    // Line lengths cycle through 1 to 97 and the letters through A to Z. Since 97 and 26 share no
    // factor, neighbouring lines differ and a lost or doubled piece shows up in the comparison.
    for (int i = 0; i < 3000; ++i) {
        text += std::string(static_cast<std::size_t>(1 + i % 97), static_cast<char>('A' + i % 26));
        // One line in 50, starting with the first, gets a CR followed by x. That CR is not part of
        // a line end and has to come through unchanged in both files.
        if (i % 50 == 0) {
            text += "\rx";
        }
        text += "\n";
    }
    const std::string lf = dir.Write("lf.txt", text);
    const std::string crlf = dir.Write("crlf.txt", WithCrLf(text));
    // The sizes run from one character per piece to far more than a line holds. At 98 the longest
    // plain line, 97 letters and its line feed, fits exactly; 254 is the piece size that the line
    // count uses.
    for (std::size_t maxChars : {1u, 2u, 3u, 4u, 7u, 98u, 254u, 994u, 999u}) {
        SCOPED_TRACE(maxChars);
        const auto expected = ReadAllPieces(lf, maxChars);
        EXPECT_EQ(ReadAllPieces(crlf, maxChars), expected);
        // Joining the pieces catches a reader that loses characters in the same way in both files,
        // which comparing the two lists alone would miss.
        std::string joined;
        for (const auto& piece : expected) {
            EXPECT_LE(piece.size(), maxChars);
            joined += piece;
        }
        EXPECT_EQ(joined, text);
    }
}

// With a limit of 4, "abc\r\n" fills the piece at the CR. The reader must look one character
// further, find the LF and deliver "abc\n"; otherwise the LF would come back as a piece of its
// own. At the end of the file no LF follows, so the CR stays. In "ab\r\r\n" with a limit of 3 the
// first CR is followed by another CR and is kept, and the second one merges with the LF.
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
    // The file name is fixed, so a second call within a test overwrites the content of the first.
    CLoadResult Load(const std::string& content) {
        return Files.LoadHexFile(Dir.Write("firmware.hex", content));
    }
    // Gives the programming reader any content, even one the load would reject: a good file is
    // loaded, then changed in place, and the pass starts from the first line.
    void LoadForReading(const std::string& content) {
        // A fatal assertion here leaves only this helper, not the test that called it; the caller
        // goes on after the failure is recorded.
        ASSERT_TRUE(Load(":00000001FF\n"));
        Dir.Write("firmware.hex", content);
        // Needed because a load leaves the reader at the end: without the rewind the first read
        // would return 0.
        ASSERT_TRUE(Files.RewindHexFile());
    }

    // Declared before Files so that it outlives it. Members are destroyed in reverse order, and
    // the HEX file that Files may hold open lies in this directory.
    CTempDir Dir;
    CImageFiles Files;
    // Tests compare the captured text as a whole, so one additional trace line during a load makes
    // them fail.
    CTraceCapture Trace;
};

struct LineCountRow {
    const char* Name;
    std::string Content;
    // Counts pieces of at most 254 characters, line feed included, so a long line adds more than
    // 1.
    std::int32_t Count;
    // Kept apart from Count and from the open state: the empty file is not loaded, yet it has
    // count 0 and stays open.
    bool Loaded;
    std::string TraceText;
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class HexLineCount : public HexFileTest, public ::testing::WithParamInterface<LineCountRow> {};

// A data record line of `length` characters (odd, 11 to 521), without its line end.
std::string RecordLineOfLength(std::size_t length) {
    // The 11 fixed characters are the colon, eight digits of count, address and type, and two of
    // checksum; each data byte adds two. A length of 253 therefore takes 121 data bytes, and 521
    // takes 255, the most that a one-byte count can state.
    const std::string line = DataLine(0, Pattern((length - 11) / 2, 0x41));
    // Cuts off the line feed that DataLine appends, so that callers can add their own line end or
    // further characters.
    return line.substr(0, line.size() - 1);
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// This line and the next must stay above kThreeLines: objects at namespace scope in one file are
// initialised in the order of their definitions, and kThreeLines is built from both.
const std::string kLinear9D = LinearAddressLine(0x9D00);
const std::string kSixteenBytes = DataLine(0x10, Pattern(16, 1));
// Three lines: an address, data and the end-of-file record.
const std::string kThreeLines = kLinear9D + kSixteenBytes + kEndOfFileLine;

// The text with each line feed replaced by a carriage return (old Mac line ends).
std::string CrOnly(std::string text) {
    for (char& c : text) {
        c = c == '\n' ? '\r' : c;
    }
    return text;
}

std::string LowerCase(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char is required because std::tolower has undefined behaviour for
        // negative values other than EOF, and char may be signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string ReadyLine(int count) {
    char text[80];
    // Must match the trace character for character, spelling and padding included. %4x pads with
    // spaces, so a count of 26 ends in "[hex 0x  1a]".
    std::snprintf(text, sizeof text,
                  "[LoadHexFile] file HEX ready, lenght is %d lines [hex 0x%4x]\n", count,
                  static_cast<unsigned>(count));
    return text;
}

TEST_P(HexLineCount, CountsPiecesOf254Characters) {
    const LineCountRow& row = GetParam();
    const CLoadResult result = Load(row.Content);
    EXPECT_EQ(result.IsLoaded(), row.Loaded);
    EXPECT_EQ(result.Count, row.Count);
    EXPECT_EQ(Files.GetHexLineCount(), row.Count);
    EXPECT_EQ(Trace.Text(), row.TraceText);
    // Holds for the empty file as well, although its load does not report success; a file rejected
    // for a fault is closed instead.
    EXPECT_TRUE(Files.IsHexOpen());
}

// A piece of 254 holds 253 characters and the line feed. A line of 255 makes 256 characters, split
// 254 + 2, so with the end-of-file line the count is 3. A line of 509 splits 254 + 254 + 2 and one
// of 521 splits 254 + 254 + 14, each giving 4 in total. The 3000 x characters span several pieces
// but are reported as one ignored line: the number in that trace message counts lines, not pieces.
INSTANTIATE_TEST_SUITE_P(
    Files, HexLineCount,
    ::testing::Values(
        LineCountRow{"three_lines_with_final_line_feed", kThreeLines, 3, true, ReadyLine(3)},
        LineCountRow{"three_lines_without_final_line_feed",
                     kThreeLines.substr(0, kThreeLines.size() - 1), 3, true, ReadyLine(3)},
        LineCountRow{"twenty_six_lines", kLinear9D + Repeat(kSixteenBytes, 24) + kEndOfFileLine, 26,
                     true, ReadyLine(26)},
        LineCountRow{"crlf_lines_count_alike",
                     WithCrLf(kLinear9D + Repeat(kSixteenBytes, 24) + kEndOfFileLine), 26, true,
                     ReadyLine(26)},
        LineCountRow{"line_of_253_is_one_piece", RecordLineOfLength(253) + "\n" + kEndOfFileLine, 2,
                     true, ReadyLine(2)},
        LineCountRow{"crlf_line_of_253_is_one_piece",
                     WithCrLf(RecordLineOfLength(253) + "\n" + kEndOfFileLine), 2, true,
                     ReadyLine(2)},
        LineCountRow{"line_of_255_is_two_pieces", RecordLineOfLength(255) + "\n" + kEndOfFileLine,
                     3, true, ReadyLine(3)},
        LineCountRow{"line_of_509_is_three_pieces", RecordLineOfLength(509) + "\n" + kEndOfFileLine,
                     4, true, ReadyLine(4)},
        LineCountRow{"record_of_255_data_bytes_is_three_pieces",
                     RecordLineOfLength(521) + "\n" + kEndOfFileLine, 4, true, ReadyLine(4)},
        LineCountRow{"blank_lines_count_but_are_accepted",
                     kSixteenBytes + "\n  \n\t\r\n" + kEndOfFileLine, 5, true, ReadyLine(5)},
        LineCountRow{"lower_case_digits", LowerCase(kSixteenBytes + kEndOfFileLine), 2, true,
                     ReadyLine(2)},
        // Text that follows the end-of-file record (no record) is neither checked nor counted;
        // one trace line says how many lines (blank ones aside) were left.
        LineCountRow{"lines_after_the_end_of_file_record",
                     kThreeLines + "\njunk\n\n" + std::string(3000, 'x'), 3, true,
                     "[LoadHexFile] 2 lines after the end-of-file record ignored\n" + ReadyLine(3)},
        LineCountRow{"one_line_after_the_end_of_file_record", kThreeLines + "\x1a", 3, true,
                     "[LoadHexFile] 1 line after the end-of-file record ignored\n" + ReadyLine(3)},
        LineCountRow{"blank_lines_after_the_end_of_file_record", kThreeLines + "\n \r\n", 3, true,
                     ReadyLine(3)},
        LineCountRow{"empty_file", "", 0, false, ReadyLine(0)}),
    [](const auto& info) { return std::string(info.param.Name); });

struct RejectionRow {
    const char* Name;
    std::string Content;
    // Several rows contain more than one fault, so they also fix which one is reported. A line of
    // 994 characters is too long before its odd digit count or missing line feed matters; a last
    // line without a line feed is cut off before its digits are judged; an odd digit count comes
    // before the byte count. Lines ended by CR alone are named as such even when the whole file
    // forms one line of more than 993 characters.
    ELoadFault Fault;
    // Counts from 1 and includes blank lines. When the end-of-file record is missing it is the
    // last line that is not blank, and 0 if there is none.
    std::int32_t Line;
    // The complete text of Describe(). The trace wraps the same text in the "[LoadHexFile] " tag
    // and a line feed, so a changed wording is checked in both places.
    std::string Reason;
};

class HexRejection : public HexFileTest, public ::testing::WithParamInterface<RejectionRow> {};

// Checks the result, the trace and the state afterwards together, because a rejected load must
// also leave nothing behind that a programming pass could read.
TEST_P(HexRejection, FailsWithTheLineNumberAndTheReason) {
    const RejectionRow& row = GetParam();
    const CLoadResult result = Load(row.Content);
    EXPECT_EQ(result.Fault, row.Fault);
    EXPECT_EQ(result.Line, row.Line);
    EXPECT_EQ(result.Describe(), row.Reason);
    // The trace gives the same reason.
    EXPECT_EQ(Trace.Text(), "[LoadHexFile] " + row.Reason + "\n");
    // Nothing of a rejected file can be programmed.
    EXPECT_FALSE(Files.IsHexOpen());
    // A pass begins with a rewind, so its refusal is what stops the programming side from reading
    // a rejected file.
    EXPECT_FALSE(Files.RewindHexFile());
}

// A file of `lines` lines: an address record, then data records (no end-of-file record).
std::string CutFile(int lines) {
    std::string text = kLinear9D;
    for (int i = 1; i < lines; ++i) {
        text +=
            DataLine(static_cast<std::uint16_t>(i * 16), Pattern(16, static_cast<std::uint8_t>(i)));
    }
    return text;
}

// Line 2: sixteen bytes 00 01 ... 0F at 0x0000; its checksum is 78.
const std::string kGoodData = ":10000000000102030405060708090A0B0C0D0E0F78\n";

// Most records are valid apart from the fault they show. Raising the byte count to 11 adds 1 to
// the sum, so the checksum falls from 78 to 77 and the count alone is wrong. In the first row 01
// became 11: the bytes before the checksum add up to 98 instead of 88, which calls for 68, not 78.
// Columns count from 1 with the colon included: eight header digits fill columns 2 to 9, the bytes
// 00 to 08 fill 10 to 27, and the G of "0G" stands in column 29.
INSTANTIATE_TEST_SUITE_P(
    Files, HexRejection,
    ::testing::Values(
        // The faults a copy, a download or a hand edit leaves.
        RejectionRow{"data_digit_changed",
                     kLinear9D + ":10000000001102030405060708090A0B0C0D0E0F78\n" + kEndOfFileLine,
                     ELoadFault::BadChecksum, 2,
                     "line 2: record checksum 78, the record adds up to 68"},
        RejectionRow{"checksum_one_off_far_down", CutFile(211) + ":01000000619F\n" + kEndOfFileLine,
                     ELoadFault::BadChecksum, 212,
                     "line 212: record checksum 9F, the record adds up to 9E"},
        RejectionRow{"cut_off", CutFile(140), ELoadFault::NoEndOfFileRecord, 140,
                     "no end-of-file record: the file looks cut off after line 140"},
        RejectionRow{"cut_off_then_blank_lines", CutFile(140) + "\n\n",
                     ELoadFault::NoEndOfFileRecord, 140,
                     "no end-of-file record: the file looks cut off after line 140"},
        // A file that ends in the middle of a record line says so, whatever the cut leaves.
        RejectionRow{"cut_off_in_a_line", CutFile(140) + ":10089000AABBCC",
                     ELoadFault::CutOffMidLine, 141,
                     "line 141: cut off: the file ends in the middle of this record"},
        RejectionRow{"cut_off_after_an_odd_digit", CutFile(140) + ":1008900",
                     ELoadFault::CutOffMidLine, 141,
                     "line 141: cut off: the file ends in the middle of this record"},
        // Two files joined with cat: the second one's records after the first one's end.
        RejectionRow{"data_after_the_end_of_file_record", kThreeLines + kThreeLines,
                     ELoadFault::DataAfterEndOfFile, 4,
                     "line 4: data after the end-of-file record at line 3: join HEX files with "
                     "srec_cat, not cat"},
        RejectionRow{"data_after_the_end_of_file_record_and_a_blank_line",
                     kThreeLines + "\r\n" + kSixteenBytes + kEndOfFileLine,
                     ELoadFault::DataAfterEndOfFile, 5,
                     "line 5: data after the end-of-file record at line 3: join HEX files with "
                     "srec_cat, not cat"},
        // What an editor leaves: a byte-order mark, lines ended by CR alone.
        RejectionRow{"utf8_byte_order_mark", "\xEF\xBB\xBF" + kThreeLines,
                     ELoadFault::ByteOrderMark, 1,
                     "line 1: begins with a UTF-8 byte-order mark, not ':' (save the file without "
                     "it)"},
        RejectionRow{"cr_line_ends_short_file", CrOnly(kThreeLines),
                     ELoadFault::CarriageReturnLineEnds, 1,
                     "line 1: the lines end with CR alone, not LF or CR LF (save the file with LF "
                     "or CR LF line ends)"},
        RejectionRow{"cr_line_ends_long_file",
                     CrOnly(kLinear9D + Repeat(kSixteenBytes, 40) + kEndOfFileLine),
                     ELoadFault::CarriageReturnLineEnds, 1,
                     "line 1: the lines end with CR alone, not LF or CR LF (save the file with LF "
                     "or CR LF line ends)"},
        RejectionRow{"letter_g_in_the_data",
                     kLinear9D + ":100000000001020304050607080G0A0B0C0D0E0F78\n" + kEndOfFileLine,
                     ELoadFault::NotAHexDigit, 2,
                     "line 2: 'G' (column 29) is not a hexadecimal digit"},
        RejectionRow{"byte_count_one_too_big",
                     kLinear9D + ":11000000000102030405060708090A0B0C0D0E0F77\n" + kEndOfFileLine,
                     ELoadFault::ByteCountMismatch, 2,
                     "line 2: byte count 11 says 17 data bytes, the line holds 16"},
        RejectionRow{"byte_count_too_small", kLinear9D + ":01000000000102\n" + kEndOfFileLine,
                     ELoadFault::ByteCountMismatch, 2,
                     "line 2: byte count 01 says 1 data byte, the line holds 2"},
        RejectionRow{"unknown_record_type", kGoodData + ":00000006FA\n" + kEndOfFileLine,
                     ELoadFault::UnknownRecordType, 2, "line 2: unknown record type 06"},
        RejectionRow{"odd_number_of_digits",
                     kGoodData + ":10000000000102030405060708090A0B0C0D0E0F7\n" + kEndOfFileLine,
                     ELoadFault::OddDigitCount, 2,
                     "line 2: an odd number of hexadecimal digits (41), a record is made of pairs"},
        RejectionRow{"linear_address_of_three_bytes",
                     ":03000004009D005C\n" + kGoodData + kEndOfFileLine,
                     ELoadFault::BadAddressRecord, 1,
                     "line 1: extended linear address record (type 04) with 3 bytes, it takes 2"},
        RejectionRow{"segment_address_of_one_byte", ":0100000210ED\n" + kEndOfFileLine,
                     ELoadFault::BadAddressRecord, 1,
                     "line 1: extended segment address record (type 02) with 1 byte, it takes 2"},
        RejectionRow{"four_bytes_are_too_short", ":00000000\n" + kEndOfFileLine,
                     ELoadFault::RecordTooShort, 1, "line 1: 4 bytes, too short for a record"},
        RejectionRow{"space_after_the_checksum", kLinear9D + ":00000001FF \n",
                     ELoadFault::NotAHexDigit, 2,
                     "line 2: ' ' (column 12) is not a hexadecimal digit"},
        RejectionRow{"carriage_return_inside_a_line", ":0000\r0001FF\n", ELoadFault::NotAHexDigit,
                     1, "line 1: character 0x0D (column 6) is not a hexadecimal digit"},
        RejectionRow{"bad_end_of_file_record", kGoodData + ":00000001FE\n", ELoadFault::BadChecksum,
                     2, "line 2: record checksum FE, the record adds up to FF"},
        RejectionRow{"only_blank_lines", "\n  \r\n\t\n", ELoadFault::NoEndOfFileRecord, 0,
                     "no end-of-file record: the file holds no record"},
        // Lines that are no record at all, and lines no read can take whole.
        RejectionRow{"text_line", kGoodData + kGoodData + "hello\n" + kEndOfFileLine,
                     ELoadFault::NotARecord, 3, "line 3: does not begin with ':'"},
        RejectionRow{"record_after_a_space", " " + kEndOfFileLine, ELoadFault::NotARecord, 1,
                     "line 1: does not begin with ':'"},
        RejectionRow{"line_numbers_count_blank_lines", "\n\n  \nxyz\n", ELoadFault::NotARecord, 4,
                     "line 4: does not begin with ':'"},
        RejectionRow{"crlf_line_numbers", WithCrLf(kGoodData + "\n#\n" + kEndOfFileLine),
                     ELoadFault::NotARecord, 3, "line 3: does not begin with ':'"},
        RejectionRow{"nul_bytes", kGoodData + "\0\0\0\n"s + kEndOfFileLine, ELoadFault::NotARecord,
                     2, "line 2: does not begin with ':'"},
        RejectionRow{"nul_inside_a_record", ":00000001\0FF\n"s, ELoadFault::NotAHexDigit, 1,
                     "line 1: character 0x00 (column 10) is not a hexadecimal digit"},
        RejectionRow{"colon_alone", kGoodData + ":\n" + kEndOfFileLine, ELoadFault::NoRecordBytes,
                     2, "line 2: nothing after the ':'"},
        RejectionRow{"colon_alone_at_the_end", kGoodData + ":", ELoadFault::CutOffMidLine, 2,
                     "line 2: cut off: the file ends in the middle of this record"},
        RejectionRow{
            "line_of_522", kGoodData + RecordLineOfLength(521) + "A\n" + kEndOfFileLine,
            ELoadFault::OddDigitCount, 2,
            "line 2: an odd number of hexadecimal digits (521), a record is made of pairs"},
        RejectionRow{"line_of_994", kGoodData + ":" + std::string(993, 'A') + "\n",
                     ELoadFault::LineTooLong, 2, "line 2: longer than 993 characters"},
        RejectionRow{"last_line_of_994_without_line_feed", ":" + std::string(993, 'A'),
                     ELoadFault::LineTooLong, 1, "line 1: longer than 993 characters"},
        RejectionRow{"line_of_2000", ":" + std::string(1999, 'A') + "\n" + kEndOfFileLine,
                     ELoadFault::LineTooLong, 1, "line 1: longer than 993 characters"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(HexFileTest, FileThatCannotBeOpenedLeavesNoStream) {
    // A good file is loaded first, so the test shows that a failed open also gives up the stream
    // held before it.
    ASSERT_TRUE(Load(kEndOfFileLine));
    const std::string missing = Dir.PathOf("missing.hex");
    const CLoadResult result = Files.LoadHexFile(missing);
    EXPECT_EQ(result.Fault, ELoadFault::CannotOpen);
    // This is the system's own message for a missing file, so the check depends on the platform's
    // wording.
    EXPECT_EQ(result.SystemReason, "No such file or directory");
    EXPECT_FALSE(Files.IsHexOpen());
    // The path is that of the latest attempt, even though it could not be opened.
    EXPECT_EQ(Files.GetHexFilePath(), missing);
    EXPECT_FALSE(Files.RewindHexFile());
}

TEST_F(HexFileTest, ReplacedStreamsAreClosed) {
    ASSERT_TRUE(Load(kEndOfFileLine));
    // Taken after the first load, so the baseline already includes the one stream that stays open.
    // A leak would raise the count by one per round.
    const std::size_t open = OpenDescriptorCount();
    for (int i = 0; i < 20; ++i) {
        // The content grows by one end-of-file record each time. Further end-of-file records after
        // the first do not make the load fail, unlike data records in that place.
        ASSERT_TRUE(Load(Repeat(kEndOfFileLine, i + 1)));
    }
    EXPECT_EQ(OpenDescriptorCount(), open);
}

// ---------------------------------------------------------------------------------------------
// Reading records

struct RecordRow {
    const char* Name;
    std::string Content;
    // Given in characters; the bytes delivered are at most (Capacity - 2) / 2, with Capacity
    // capped at 1000.
    std::int32_t Capacity;
    std::vector<Bytes> Calls;               // what each call delivers; empty = returns 0
    // Tells apart the calls that return 0: a colon alone raises the count, while a line without a
    // colon, or the end of the pass, leaves it unchanged.
    std::vector<std::int32_t> RecordsRead;  // HexRecordsRead after each call
};

class HexRecords : public HexFileTest, public ::testing::WithParamInterface<RecordRow> {};

TEST_P(HexRecords, DeliversEachLineAsBytes) {
    const RecordRow& row = GetParam();
    // Goes around the load's line check, since many rows hold content that a load would reject,
    // such as ":ABC" or a record cut short.
    LoadForReading(row.Content);
    // Both lists are indexed by the same call number below, so a row with lists of different
    // lengths must stop here.
    ASSERT_EQ(row.Calls.size(), row.RecordsRead.size());
    // Exactly (capacity - 2) / 2 bytes of room, so an overrun is caught by the sanitizer.
    const std::int32_t room = (std::min(row.Capacity, 1000) - 2) / 2;
    for (std::size_t call = 0; call < row.Calls.size(); ++call) {
        SCOPED_TRACE(call);
        // Capacity 995 gives 496 bytes, 254 gives 126, and 5000 is capped at 1000 and gives 499.
        // Capacity 1 gives (1 - 2) / 2 = 0 by integer division; the minimum of 1 then keeps the
        // vector from being empty, so data() points to real storage.
        Bytes destination(static_cast<std::size_t>(std::max(room, 1)));
        const std::uint16_t length = Files.ReadNextHexRecord(destination.data(), row.Capacity);
        destination.resize(length);
        EXPECT_EQ(destination, row.Calls[call]);
        EXPECT_EQ(Files.GetHexRecordsRead(), row.RecordsRead[call]);
    }
}

// The count must not exceed bytes.size(), or the range would run past the end of the vector.
Bytes Head(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + count);
}

const Bytes kEndOfFileBytes = {0x00, 0x00, 0x00, 0x01, 0xFF};
// One count byte, two of address, one of type, 16 of data and the checksum make the 21 bytes.
const Bytes kTwentyOne = {0x10, 0x01, 0x00, 0x00, 0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47,
                          0x01, 0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01, 0x40};
// The colon, 999 * 2 digits and the line feed make the 2000 characters.
const Bytes kLongPattern = Pattern(999, 3);  // a 2000-character line with its line feed
// With its five bytes of count, address, type and checksum the record has 260 bytes. That fits the
// 496 of the usual capacity, but not the 126 that a capacity of 254 leaves.
const Bytes kFullRecord = RecordBytes(kData, 0x1234, Pattern(255, 9));

// A return of 0 does not by itself mean the end: after a colon alone, a line that starts with a
// space or a line of NULs, the next call still delivers the end-of-file record. Once that record
// has been delivered, later calls return 0 even if more records follow. A line beyond the capacity
// is cut and its remainder dropped, not handed out as another record: of the 2000 characters 496
// bytes arrive, and the next call returns 0.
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
                  HexText(kTwentyOne) + "\n\n" + kEndOfFileLine,
                  kProgramCapacity,
                  {kTwentyOne, kEndOfFileBytes, {}},
                  {1, 2, 2}},
        RecordRow{"nothing_after_the_end_of_file_record",
                  kEndOfFileLine + HexText(kTwentyOne) + "\n" + kEndOfFileLine,
                  kProgramCapacity,
                  {kEndOfFileBytes, {}, {}},
                  {1, 1, 1}},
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
    // One data byte plus the five bytes around it gives 6. Index 4 is the first data byte, after
    // count, address and type.
    ASSERT_EQ(Files.ReadNextHexRecord(record.data(), kProgramCapacity), 6);
    ASSERT_EQ(Files.ReadNextHexRecord(record.data(), kProgramCapacity), 6);
    EXPECT_EQ(record[4], 0xBB);
    EXPECT_EQ(Files.GetHexRecordsRead(), 2);

    EXPECT_TRUE(Files.RewindHexFile());
    // The counter restarts together with the position, so it always refers to the current pass.
    EXPECT_EQ(Files.GetHexRecordsRead(), 0);
    ASSERT_EQ(Files.ReadNextHexRecord(record.data(), kProgramCapacity), 6);
    EXPECT_EQ(record[4], 0xAA);
    EXPECT_EQ(Files.GetHexRecordsRead(), 1);
}

// Loading reads the file through to check it, so a caller has to rewind before the first record;
// until then a read returns 0 and counts nothing.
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
    // Without a file even a null destination is accepted, since there is nothing to write to it.
    EXPECT_EQ(Files.ReadNextHexRecord(nullptr, kProgramCapacity), 0);
}

TEST_F(HexFileTest, CrLfFileDeliversTheBytesOfItsLfTwin) {
    // The added line feed makes a blank line, which must not end the pass or appear among the
    // records.
    std::string text = LinearAddressLine(0x9D00) + "\n";
    for (std::uint16_t i = 0; i < 300; ++i) {
        // Data lengths cycle through 0 to 16. A record without data still has five bytes, so it
        // does not end the reading loop below, which stops at length 0.
        text += DataLine(static_cast<std::uint16_t>(i * 16),
                         Pattern(i % 17, static_cast<std::uint8_t>(i)));
    }
    text += kEndOfFileLine;
    // Both calls write to the same file name, so the LF records are copied out before the CR LF
    // text replaces the content.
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
    // One address record, 300 data records and the end-of-file record; the blank line adds none.
    // Without this check two equally empty or shortened results would pass the comparison that
    // follows.
    EXPECT_EQ(lf.size(), 302u);
    EXPECT_EQ(readAll(WithCrLf(text)), lf);
}

}  // namespace
