// The flash image: which records land where, the span rule, and the CRC over the span.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/crc16.h"
#include "base/log.h"
#include "files/image_files.h"
#include "tests/files/files_test_support.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kBase = CImageFiles::kFlashImageBase;

struct ImageCrc {
    std::uint32_t Start = 0;
    std::uint32_t Length = 0;
    std::uint16_t Crc = 0;
    bool operator==(const ImageCrc&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ImageCrc& value) {
    return out << std::hex << "{start 0x" << value.Start << ", length 0x" << value.Length
               << ", crc 0x" << value.Crc << "}";
}

class FlashImageTest : public ::testing::Test {
  protected:
    void Load(const std::string& content) {
        ASSERT_TRUE(Files.LoadHexFile(Dir.Write("firmware.hex", content)));
    }
    ImageCrc Compute() {
        ImageCrc result;
        Files.GetImageCrc(result.Start, result.Length, result.Crc);
        return result;
    }

    CTempDir Dir;
    CImageFiles Files;
    CTraceCapture Trace;  // keeps the load lines out of the test output
};

// One data placement the model expects, at an offset from the image start.
struct Placement {
    std::uint32_t Offset;
    Bytes Data;
};

struct ImageRow {
    const char* Name;
    std::string Content;
    std::vector<Placement> Expected;  // what the image must hold
    std::uint32_t StartOffset;
    std::uint32_t Length;
};

class FlashImageRecords : public FlashImageTest, public ::testing::WithParamInterface<ImageRow> {};

ImageCrc ExpectedOf(const ImageRow& row) {
    CImageModel model;
    for (const Placement& placement : row.Expected) {
        model.Place(placement.Offset, placement.Data);
    }
    return {kBase + row.StartOffset, row.Length, model.CrcOver(row.StartOffset, row.Length)};
}

TEST_P(FlashImageRecords, SpanAndCrcFollowTheRecords) {
    const ImageRow& row = GetParam();
    Load(row.Content + kEndOfFileLine);
    const ImageCrc expected = ExpectedOf(row);
    EXPECT_EQ(Compute(), expected);
    EXPECT_EQ(Compute(), expected) << "a second call must give the same values";
}

// The walk never reads past what a record's line held, even where the record says more (a line
// that the load refuses, say of a file that changes on the disk as it is read). Each record is
// handed over in a buffer of exactly its bytes.
class FlashImageWalkOfShortRecords : public ::testing::TestWithParam<ImageRow> {};

TEST_P(FlashImageWalkOfShortRecords, TakesOnlyWhatEachLineHolds) {
    const ImageRow& row = GetParam();
    std::vector<std::uint8_t> image(CImageFiles::kFlashImageSize, 0xFF);
    CFlashImageWalk walk(image.data());
    std::istringstream lines(row.Content);
    for (std::string line; std::getline(lines, line);) {
        Bytes converted(line.size());
        converted.resize(
            ConvertHexRecord(line.c_str(), line.size(), converted.data(), converted.size()));
        const Bytes record(converted);  // no room past the line's bytes
        walk.Apply(record.data(), record.size());
    }
    ImageCrc result;
    walk.GetSpan(result.Start, result.Length);
    result.Crc = Crc16(image.data() + (result.Start - kBase), result.Length);
    EXPECT_EQ(result, ExpectedOf(row));
}

const Bytes kSixteen = Pattern(16, 0x30);
const Bytes kOther = Pattern(16, 0x90);
const std::string kLinear9D = LinearAddressLine(0x9D00);

std::string Data(std::uint16_t address, const Bytes& data) {
    return DataLine(address, data);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FlashImageRecords,
    ::testing::Values(
        // The span rule: start rounded down to four, end = highest end + its remainder mod 4.
        ImageRow{"span_0_16", kLinear9D + Data(0, kSixteen), {{0, kSixteen}}, 0, 16},
        ImageRow{"span_1_4", kLinear9D + Data(1, {1, 2, 3}), {{1, {1, 2, 3}}}, 0, 4},
        ImageRow{"span_0_5", kLinear9D + Data(0, Pattern(5, 1)), {{0, Pattern(5, 1)}}, 0, 6},
        ImageRow{"span_2_6", kLinear9D + Data(2, Pattern(4, 2)), {{2, Pattern(4, 2)}}, 0, 8},
        ImageRow{"span_0_7", kLinear9D + Data(0, Pattern(7, 3)), {{0, Pattern(7, 3)}}, 0, 10},
        ImageRow{"linear_1d00_lands_like_9d00",
                 LinearAddressLine(0x1D00) + Data(0, kSixteen),
                 {{0, kSixteen}},
                 0,
                 16},
        ImageRow{"gap_is_erased",
                 kLinear9D + Data(0, kSixteen) + Data(0x40, kOther),
                 {{0, kSixteen}, {0x40, kOther}},
                 0,
                 0x50},
        ImageRow{"later_record_wins_an_overlap",
                 kLinear9D + Data(0, kSixteen) + Data(8, kOther),
                 {{0, kSixteen}, {8, kOther}},
                 0,
                 24},
        ImageRow{"upper_address_bytes",
                 LinearAddressLine(0x9D12) + Data(0x3456, kSixteen),
                 {{0x123456, kSixteen}},
                 0x123454,
                 0x14},
        ImageRow{"above_the_window_is_ignored",
                 kLinear9D + Data(0, kSixteen) + LinearAddressLine(0xBD00) + Data(0, kOther),
                 {{0, kSixteen}},
                 0,
                 16},
        ImageRow{"window_beyond_the_image_is_ignored",
                 kLinear9D + Data(0, kSixteen) + LinearAddressLine(0x9FBF) + Data(0xFFF0, kOther),
                 {{0, kSixteen}},
                 0,
                 16},
        ImageRow{"before_any_extended_address_is_ignored",
                 Data(0, kOther) + kLinear9D + Data(0x10, kSixteen),
                 {{0x10, kSixteen}},
                 0x10,
                 16},
        ImageRow{"segment_address_lies_below_the_window",
                 kLinear9D + Data(0, kSixteen) + SegmentAddressLine(0x1000) + Data(0x10, kOther),
                 {{0, kSixteen}},
                 0,
                 16},
        ImageRow{"blank_lines_do_not_end_the_walk",
                 kLinear9D + Data(0, kSixteen) + "\n   \n\t\n" + Data(0x10, kOther),
                 {{0, kSixteen}, {0x10, kOther}},
                 0,
                 32},
        ImageRow{"crlf_file",
                 WithCrLf(kLinear9D + Data(0, kSixteen) + "\n" + Data(0x10, kOther)),
                 {{0, kSixteen}, {0x10, kOther}},
                 0,
                 32},
        ImageRow{"records_of_255_bytes",
                 kLinear9D + Data(0, Pattern(255, 5)) + Data(255, Pattern(255, 6)),
                 {{0, Pattern(255, 5)}, {255, Pattern(255, 6)}},
                 0,
                 512},
        ImageRow{"spill_past_the_image_is_cut",
                 LinearAddressLine(0x9D4F) + Data(0xFFF8, kSixteen),
                 {{0x4FFFF8, Bytes(kSixteen.begin(), kSixteen.begin() + 8)}},
                 0x4FFFF8,
                 8},
        ImageRow{"span_end_never_passes_the_image",
                 LinearAddressLine(0x9D4F) + Data(0xFFFC, {7, 8, 9}),
                 {{0x4FFFFC, {7, 8, 9}}},
                 0x4FFFFC,
                 4},
        ImageRow{"no_data_record", kEndOfFileLine, {}, 0, 0},
        ImageRow{"only_ignored_records", Data(0, kSixteen) + kEndOfFileLine, {}, 0, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Files, FlashImageWalkOfShortRecords,
    ::testing::Values(ImageRow{"short_line_copies_only_the_bytes_it_holds",
                               kLinear9D + Data(0x100, kOther) + ":10000000AABB\n",
                               {{0x100, kOther}, {0, {0xAA, 0xBB}}},
                               0,
                               0x110},
                      ImageRow{"record_without_a_type_is_ignored",
                               kLinear9D + Data(0x20, kOther) + ":000000\n" + Data(0, kSixteen),
                               {{0x20, kOther}, {0, kSixteen}},
                               0,
                               0x30},
                      ImageRow{"extended_address_without_its_value_is_ignored",
                               kLinear9D + ":02000004\n" + Data(0, kSixteen),
                               {{0, kSixteen}},
                               0,
                               16}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FlashImageTest, NoFileGivesZeros) {
    ImageCrc result{1, 2, 3};
    Files.GetImageCrc(result.Start, result.Length, result.Crc);
    EXPECT_EQ(result, (ImageCrc{0, 0, 0}));
}

TEST_F(FlashImageTest, NoDataGivesTheImageStartAndCrcZero) {
    Load(kEndOfFileLine);
    EXPECT_EQ(Compute(), (ImageCrc{0x9D000000, 0, 0}));
}

// --- The parts a comparison asks the device for
// ---------------------------------------------------

struct CSplitCase {
    std::uint32_t Length;
    std::vector<std::uint32_t> PartLengths;
};

TEST(SplitImageSpan, EqualPartsOnFourByteBoundariesCoveringTheSpan) {
    const CSplitCase cases[] = {
        {0, {0}},
        {100, {100}},
        {511, {511}},
        {512, {256, 256}},
        {1000, {332, 332, 336}},
        {1024, {256, 256, 256, 256}},
        {16 * 256, std::vector<std::uint32_t>(16, 256)},
        {0x100001,
         [] {
             std::vector<std::uint32_t> parts(16, 0x10000);
             parts.back() = 0x10001;
             return parts;
         }()},
    };
    for (const CSplitCase& c : cases) {
        const std::vector<CImageSpanCrc> parts = SplitImageSpan(kBase + 4, c.Length);
        std::vector<std::uint32_t> lengths;
        std::uint32_t next = kBase + 4;
        for (const CImageSpanCrc& part : parts) {
            EXPECT_EQ(part.Start, next) << c.Length;
            EXPECT_EQ(part.Start % 4, 0u) << c.Length;
            lengths.push_back(part.Length);
            next += part.Length;
        }
        EXPECT_EQ(lengths, c.PartLengths) << c.Length;
    }
}

TEST_F(FlashImageTest, EachPartCarriesTheCrcOfItsBytes) {
    const Bytes image = Pattern(1000, 9);
    std::string content = kLinear9D;
    for (std::uint16_t at = 0; at < image.size(); at += 16) {
        const auto end = std::min<std::size_t>(image.size(), at + 16u);
        content += Data(static_cast<std::uint16_t>(0x10 + at),
                        Bytes(image.begin() + at, image.begin() + static_cast<long>(end)));
    }
    Load(content + kEndOfFileLine);
    CImageModel model;
    model.Place(0x10, image);
    const std::vector<CImageSpanCrc> parts = Files.GetImagePartCrcs();
    ASSERT_EQ(parts.size(), 3u);
    for (const CImageSpanCrc& part : parts) {
        EXPECT_EQ(part.Crc, model.CrcOver(part.Start - kBase, part.Length))
            << std::hex << part.Start;
    }
    // They cover the span that GetImageCrc reports.
    const ImageCrc whole = Compute();
    EXPECT_EQ(parts.front().Start, whole.Start);
    EXPECT_EQ(parts.back().Start + parts.back().Length, whole.Start + whole.Length);

    CImageFiles none;
    EXPECT_TRUE(none.GetImagePartCrcs().empty());
}

TEST_F(FlashImageTest, EachCallStartsFromAnErasedImage) {
    Load(kLinear9D + Data(0, kSixteen) + Data(0x20, kOther) + kEndOfFileLine);
    const ImageCrc both = Compute();
    Load(kLinear9D + Data(0, kSixteen) + kEndOfFileLine);
    CImageModel model;
    model.Place(0, kSixteen);
    EXPECT_EQ(Compute(), (ImageCrc{kBase, 16, model.CrcOver(0, 16)}));
    EXPECT_NE(Compute(), both);
}

// The load's walk leaves the stream at its end; asking for the span and CRC during a programming
// pass moves nothing; a rewind starts programming over.
// Records after the end-of-file record (two files joined with cat) never reach the image: the
// file is refused, whether or not a new address record comes first.
TEST_F(FlashImageTest, RecordsAfterTheEndOfFileRecordRefuseTheFile) {
    for (const std::string& second : {Data(0x100, kOther), kLinear9D + Data(0x100, kOther)}) {
        const CLoadResult result = Files.LoadHexFile(
            Dir.Write("joined.hex",
                      kLinear9D + Data(0, kSixteen) + kEndOfFileLine + second + kEndOfFileLine));
        EXPECT_EQ(result.Fault, ELoadFault::DataAfterEndOfFile);
        EXPECT_EQ(result.Line, 4);
        EXPECT_EQ(Compute(), ImageCrc{}) << "nothing of a refused file is kept";
    }
}

// The rules leave some data out and let a later record win; the load says how many bytes and
// where, by the file's own addresses, and changes nothing of the image's span or CRC.
TEST_F(FlashImageTest, DataLeftOutAndDataGivenTwiceAreNotedByTheFilesAddresses) {
    const Bytes sixteen = Pattern(16, 1);
    Bytes changed = sixteen;
    changed[4] ^= 0xFF;
    changed[5] ^= 0xFF;
    changed[9] ^= 0xFF;
    const std::string content =
        kLinear9D + Data(0x0000, sixteen) + Data(0x0000, sixteen) +  // the same data again
        Data(0x0000, changed) +                                      // bytes 4, 5 and 9 differ
        LinearAddressLine(0x9D4F) + Data(0xFFF8, sixteen) +          // straddles the image end
        LinearAddressLine(0x1FC0) + Data(0x0000, sixteen) +          // configuration words
        Data(0x0010, sixteen) + kEndOfFileLine;
    const CLoadResult result = Files.LoadHexFile(Dir.Write("firmware.hex", content));
    ASSERT_TRUE(result) << result.Describe();
    EXPECT_EQ(result.OutsideFlash.Bytes, 40u);
    EXPECT_EQ(result.OutsideFlash.Ranges,
              (std::vector<CAddressRange>{{0x9D500000, 0x9D500008}, {0x1FC00000, 0x1FC00020}}));
    EXPECT_EQ(result.GivenTwice.Bytes, 3u);
    EXPECT_EQ(result.DescribeNotes(),
              (std::vector<std::string>{
                  "40 data bytes lie outside the device's flash and are left out: "
                  "0x9D500000-0x9D500007, 0x1FC00000-0x1FC0001F",
                  "3 data bytes are given twice with different data, the later kept: "
                  "0x9D000004-0x9D000005, 0x9D000009-0x9D000009"}));
    // The later record won, and the span ends at the image's end.
    const ImageCrc image = Compute();
    EXPECT_EQ(image.Start, 0x9D000000u);
    EXPECT_EQ(image.Length, CImageFiles::kFlashImageSize);

    // A file the rules take whole has nothing to say.
    ASSERT_TRUE(
        Files.LoadHexFile(Dir.Write("plain.hex", kLinear9D + Data(0, sixteen) + kEndOfFileLine)));
    EXPECT_TRUE(Files.LoadHexFile(Dir.PathOf("plain.hex")).DescribeNotes().empty());
}

TEST_F(FlashImageTest, LoadLeavesTheStreamAtTheEndAndRewindRestartsProgramming) {
    Load(kLinear9D + Data(0, kSixteen) + kEndOfFileLine);
    Bytes record(496);
    EXPECT_EQ(Files.ReadNextHexRecord(record.data(), 995), 0);
    ASSERT_TRUE(Files.RewindHexFile());
    ASSERT_EQ(Files.ReadNextHexRecord(record.data(), 995), 7);
    Compute();
    EXPECT_EQ(Files.ReadNextHexRecord(record.data(), 995), 21);
    ASSERT_TRUE(Files.RewindHexFile());
    EXPECT_EQ(Files.ReadNextHexRecord(record.data(), 995), 7);
    EXPECT_EQ(Files.GetHexRecordsRead(), 1);
}

// The image is summarised when the file is loaded: the span and CRC that READ_CRC sends and checks
// are the loaded file's, whatever happens to the file on the disk until it is loaded again.
TEST_F(FlashImageTest, TheImageIsSummarisedOncePerLoad) {
    Load(kLinear9D + Data(0, kSixteen) + kEndOfFileLine);
    const ImageCrc loaded = Compute();
    const std::vector<CImageSpanCrc> parts = Files.GetImagePartCrcs();
    Dir.Write("firmware.hex", kLinear9D + Data(0x20, kOther) + kEndOfFileLine);
    EXPECT_EQ(Compute(), loaded);
    EXPECT_EQ(Files.GetImagePartCrcs(), parts);

    Load(kLinear9D + Data(0x20, kOther) + kEndOfFileLine);
    CImageModel model;
    model.Place(0x20, kOther);
    EXPECT_EQ(Compute(), (ImageCrc{kBase + 0x20, 16, model.CrcOver(0x20, 16)}));
    EXPECT_NE(Files.GetImagePartCrcs(), parts);

    Files.ForgetHexFile();
    EXPECT_EQ(Compute(), (ImageCrc{0, 0, 0}));
    EXPECT_TRUE(Files.GetImagePartCrcs().empty());
}

// What programming sends must be what verification covers: rebuild the image from the records
// that the programming reader delivers and compare it with the walk's result.
TEST_F(FlashImageTest, ProgrammingReaderAndWalkSeeTheSameRecords) {
    std::string text = "\n" + kLinear9D + "  \n";
    for (std::uint16_t i = 0; i < 64; ++i) {
        text += Data(static_cast<std::uint16_t>(i * 24),
                     Pattern(8 + i % 9, static_cast<std::uint8_t>(i)));
        if (i % 10 == 3) {
            text += "\r\n\t\n";
        }
    }
    text += kEndOfFileLine + "\n";
    Load(text);

    CImageModel model;
    std::uint32_t lowest = 0xFFFFFFFF;
    std::uint32_t highest = 0;
    ASSERT_TRUE(Files.RewindHexFile());
    Bytes record(496);
    std::size_t records = 0;
    while (const std::uint16_t length = Files.ReadNextHexRecord(record.data(), 995)) {
        ++records;
        if (record[3] != kData) {
            continue;
        }
        const std::uint32_t offset = static_cast<std::uint32_t>(record[1] << 8 | record[2]);
        model.Place(offset, Bytes(record.begin() + 4, record.begin() + 4 + record[0]));
        lowest = std::min(lowest, offset);
        highest = std::max<std::uint32_t>(highest, offset + record[0]);
        ASSERT_EQ(length, record[0] + 5);
    }
    EXPECT_EQ(records, 66u);
    const std::uint32_t start = lowest - lowest % 4;
    const std::uint32_t length = highest + highest % 4 - start;
    EXPECT_EQ(Compute(), (ImageCrc{kBase + start, length, model.CrcOver(start, length)}));
}

// A HEX file made by a well-known tool from random bytes: the image CRC is the CRC of those bytes
// (padded with erased bytes to the span's end when the size is not a multiple of four).
class FlashImageFromObjcopy : public FlashImageTest,
                              public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FlashImageFromObjcopy, CrcIsTheCrcOfTheBytes) {
    const std::size_t size = GetParam();
    const Bytes bytes = RandomBytes(size, static_cast<unsigned>(size));
    const std::string binary = Dir.Write("image.bin", bytes);
    const std::string hex = Dir.PathOf("image.hex");
    const std::string command =
        "objcopy -I binary -O ihex --change-addresses 0x9D000000 '" + binary + "' '" + hex + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const CLoadResult loaded = Files.LoadHexFile(hex);
    ASSERT_TRUE(loaded);
    EXPECT_GE(loaded.Count, static_cast<std::int32_t>(size / 16));

    Bytes padded = bytes;
    padded.resize(size + size % 4, 0xFF);
    const ImageCrc expected{kBase, static_cast<std::uint32_t>(padded.size()),
                            Crc16(padded.data(), static_cast<std::uint32_t>(padded.size()))};
    EXPECT_EQ(Compute(), expected);
    if (size % 4 == 0) {
        EXPECT_EQ(expected.Crc, Crc16(bytes.data(), static_cast<std::uint32_t>(size)));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FlashImageFromObjcopy,
                         ::testing::Values(std::size_t{4096}, std::size_t{100001},
                                           std::size_t{65536 * 3 + 2},
                                           std::size_t{CImageFiles::kFlashImageSize}));

// The HEX files of the usual tools, in the forms they come in: records of 8 to 255 bytes, CR LF
// line ends, lower-case digits. Each loads, and programming and verification take all of it.
struct ToolRow {
    const char* Name;
    std::string Command;  // {bin} and {hex} stand for the two files
    bool CrLf;  // the file ends its lines with CR LF (objcopy writes them; else converted)
    bool LowerCase;
};

class FlashImageFromTools : public FlashImageTest, public ::testing::WithParamInterface<ToolRow> {};

TEST_P(FlashImageFromTools, LoadsAndCoversTheWholeImage) {
    const ToolRow& row = GetParam();
    const Bytes bytes = RandomBytes(70001, 11);  // crosses a 64 KiB boundary, ends unaligned
    const std::string binary = Dir.Write("image.bin", bytes);
    const std::string hex = Dir.PathOf("image.hex");
    std::string command = row.Command;
    for (const auto& [name, path] : {std::pair{"{bin}", binary}, std::pair{"{hex}", hex}}) {
        command.replace(command.find(name), std::string(name).size(), "'" + path + "'");
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(hex, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(text.find(":00000001FF"), std::string::npos) << text.substr(0, 200);
    if (row.CrLf && text.find('\r') == std::string::npos) {
        text = WithCrLf(text);
    }
    if (row.LowerCase) {
        for (char& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    ASSERT_EQ(row.CrLf, text.find("\r\n") != std::string::npos);
    const CLoadResult loaded = Files.LoadHexFile(Dir.Write("image.hex", text));
    ASSERT_TRUE(loaded) << loaded.Describe();
    EXPECT_EQ(loaded.IgnoredLines, 0);

    // The programming pass delivers every line of the file as a record, the end-of-file last.
    ASSERT_TRUE(Files.RewindHexFile());
    Bytes record(496);
    std::size_t records = 0;
    std::uint8_t lastType = 0xFF;
    while (const std::uint16_t length = Files.ReadNextHexRecord(record.data(), 995)) {
        ASSERT_EQ(length, record[0] + 5u);
        lastType = record[3];
        ++records;
    }
    EXPECT_EQ(records, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    EXPECT_EQ(lastType, kEndOfFile);

    Bytes padded = bytes;
    padded.resize(bytes.size() + bytes.size() % 4, 0xFF);
    EXPECT_EQ(Compute(),
              (ImageCrc{kBase, static_cast<std::uint32_t>(padded.size()),
                        Crc16(padded.data(), static_cast<std::uint32_t>(padded.size()))}));
}

const std::string kObjcopy = "objcopy -I binary -O ihex --change-addresses 0x9D000000 {bin} {hex}";
std::string SrecCat(int blockSize, const std::string& extra = "") {
    return "srec_cat {bin} -binary -offset 0x9D000000 -o {hex} -intel -Output_Block_Size " +
           std::to_string(blockSize) + extra;
}

INSTANTIATE_TEST_SUITE_P(
    Files, FlashImageFromTools,
    ::testing::Values(
        ToolRow{"objcopy_crlf", kObjcopy, true, false},
        ToolRow{"objcopy_crlf_lower_case", kObjcopy, true, true},
        ToolRow{"srec_cat_8_byte_records", SrecCat(8), false, false},
        ToolRow{"srec_cat_32_byte_records_lower_case", SrecCat(32), false, true},
        ToolRow{"srec_cat_255_byte_records_crlf", SrecCat(255, " -crlf"), true, false},
        ToolRow{"srec_cat_255_byte_records_crlf_lower_case", SrecCat(255, " -crlf"), true, true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
