// The MCU Intel HEX file: loading (choice, line count, line check), record reading, rewind.
#include "files/hex_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <optional>

#include "base/log.h"
#include "files/image_files.h"

namespace {

// Value of a hexadecimal digit, or -1 for any other character.
constexpr std::array<std::int8_t, 256> MakeHexDigitTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& value : table) {
        value = -1;
    }
    for (int c = '0'; c <= '9'; ++c) {
        table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
    }
    for (int c = 'a'; c <= 'f'; ++c) {
        table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
        table[static_cast<std::size_t>(c - 'a' + 'A')] = static_cast<std::int8_t>(c - 'a' + 10);
    }
    return table;
}

constexpr std::array<std::int8_t, 256> kHexDigitValue = MakeHexDigitTable();

int HexDigitValue(char c) {
    return kHexDigitValue[static_cast<unsigned char>(c)];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CHexLineReader

CHexLineReader::CHexLineReader() : Block(std::make_unique<char[]>(kBlockSize)) {}

CHexLineReader::CHexLineReader(std::FILE* stream) : CHexLineReader() {
    Attach(stream);
}

void CHexLineReader::Attach(std::FILE* stream) {
    Stream = stream;
    Position = 0;
    Filled = 0;
    ReadError = false;
}

bool CHexLineReader::Rewind() {
    Position = 0;
    Filled = 0;
    ReadError = false;
    if (Stream == nullptr) {
        return false;
    }
    std::rewind(Stream);  // also clears the end-of-file and error state
    return true;
}

bool CHexLineReader::Refill() {
    Position = 0;
    Filled = 0;
    if (Stream == nullptr || ReadError) {
        return false;
    }
    Filled = std::fread(Block.get(), 1, kBlockSize, Stream);
    if (Filled == 0) {
        ReadError = std::ferror(Stream) != 0;
        return false;
    }
    return true;
}

bool CHexLineReader::AtEnd() {
    return Position == Filled && !Refill();
}

std::size_t CHexLineReader::ReadPiece(char* destination, std::size_t maxChars) {
    std::size_t length = 0;
    bool endedByLineFeed = false;
    while (length < maxChars && !AtEnd()) {
        const std::size_t span = std::min(Filled - Position, maxChars - length);
        const char* start = Block.get() + Position;
        const void* lineFeed = std::memchr(start, '\n', span);
        const std::size_t take =
            lineFeed != nullptr ? static_cast<const char*>(lineFeed) - start + 1 : span;
        std::memcpy(destination + length, start, take);
        Position += take;
        length += take;
        if (lineFeed != nullptr) {
            endedByLineFeed = true;
            if (length >= 2 && destination[length - 2] == '\r') {
                destination[length - 2] = '\n';
                --length;
            }
            break;
        }
    }
    // The limit fell on the CR of a CR LF pair: the pair is one line end, and it ends this piece.
    if (!endedByLineFeed && length == maxChars && length > 0 && destination[length - 1] == '\r' &&
        !AtEnd() && Block[Position] == '\n') {
        destination[length - 1] = '\n';
        ++Position;
    }
    destination[length] = '\0';
    return length;
}

// ---------------------------------------------------------------------------------------------
// Text conversion

std::size_t ConvertHexRecord(const char* text, std::size_t length, std::uint8_t* destination,
                             std::size_t maxBytes) {
    std::size_t stored = 0;
    for (std::size_t i = 1; i + 1 < length && stored < maxBytes; i += 2) {
        const char first = text[i];
        const char second = text[i + 1];
        if (first == '\0' || second == '\0') {
            break;
        }
        const int high = HexDigitValue(first);
        const int low = HexDigitValue(second);
        int value = 0;
        if (high >= 0) {
            value = low >= 0 ? high * 16 + low : high;
        }
        destination[stored++] = static_cast<std::uint8_t>(value);
    }
    return stored;
}

bool IsBlankText(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        switch (text[i]) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case '\v':
            case '\f':
                break;
            default:
                return false;
        }
    }
    return true;
}

bool IsEndOfFileRecord(const std::uint8_t* record, std::size_t length) {
    return length > kHexRecordTypeIndex && record[kHexRecordTypeIndex] == kHexEndOfFileRecord;
}

// ---------------------------------------------------------------------------------------------
// Loading

namespace {

// Byte count, address (2), type and checksum: the bytes of a record without data.
constexpr std::size_t kRecordOverhead = 5;

void Fail(CLoadResult& result, ELoadFault fault, std::uint32_t stated, std::uint32_t actual) {
    result.Fault = fault;
    result.Stated = stated;
    result.Actual = actual;
}

// Checks one record line (its text without the line end, beginning with ':') against the Intel
// HEX rules. On a fault fills the result's fault and figures and returns false; otherwise gives
// the record's type.
bool CheckRecordLine(const char* text, std::size_t length, CLoadResult& result,
                     std::uint8_t& type) {
    const std::size_t digits = length - 1;
    if (digits == 0) {
        Fail(result, ELoadFault::NoRecordBytes, 0, 0);
        return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (HexDigitValue(text[i]) < 0) {
            Fail(result, ELoadFault::NotAHexDigit, static_cast<unsigned char>(text[i]),
                 static_cast<std::uint32_t>(i + 1));
            return false;
        }
    }
    if (digits % 2 != 0) {
        Fail(result, ELoadFault::OddDigitCount, 0, static_cast<std::uint32_t>(digits));
        return false;
    }
    const std::size_t byteCount = digits / 2;
    if (byteCount < kRecordOverhead) {
        Fail(result, ELoadFault::RecordTooShort, 0, static_cast<std::uint32_t>(byteCount));
        return false;
    }
    auto byteAt = [text](std::size_t index) {
        return static_cast<std::uint8_t>(HexDigitValue(text[1 + 2 * index]) * 16 +
                                         HexDigitValue(text[2 + 2 * index]));
    };
    const std::uint8_t count = byteAt(0);
    if (count + kRecordOverhead != byteCount) {
        Fail(result, ELoadFault::ByteCountMismatch, count,
             static_cast<std::uint32_t>(byteCount - kRecordOverhead));
        return false;
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < byteCount; ++i) {
        sum = static_cast<std::uint8_t>(sum + byteAt(i));
    }
    const std::uint8_t checksum = byteAt(byteCount - 1);
    const auto expected = static_cast<std::uint8_t>(0x100 - sum);
    if (checksum != expected) {
        Fail(result, ELoadFault::BadChecksum, checksum, expected);
        return false;
    }
    type = byteAt(kHexRecordTypeIndex);
    if (type > kHexStartLinearAddressRecord) {
        Fail(result, ELoadFault::UnknownRecordType, type, 0);
        return false;
    }
    if ((type == kHexExtendedSegmentAddressRecord || type == kHexExtendedLinearAddressRecord) &&
        count != 2) {
        Fail(result, ELoadFault::BadAddressRecord, type, count);
        return false;
    }
    return true;
}

// The pieces of pieceLength characters a line makes (the progress total's unit); its line feed,
// if any, is a character of its last piece.
std::int32_t PiecesOfLine(std::size_t content, bool lineFeed, std::size_t pieceLength) {
    const std::size_t characters = content + (lineFeed ? 1 : 0);
    return static_cast<std::int32_t>((characters + pieceLength - 1) / pieceLength);
}

std::int32_t SaturatingAdd(std::int32_t value, std::int32_t more) {
    return value > INT32_MAX - more ? INT32_MAX : value + more;
}

// What an editor may put before the first character of a text file.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The faults a record line shows when the file ends part way through it: fewer digits than its
// byte count says.
bool IsCutRecordFault(const CLoadResult& result) {
    switch (result.Fault) {
        case ELoadFault::OddDigitCount:
        case ELoadFault::RecordTooShort:
        case ELoadFault::NoRecordBytes:
            return true;
        case ELoadFault::ByteCountMismatch:
            return result.Actual < result.Stated;
        default:
            return false;
    }
}

// A line that holds a carriage return followed by a record's ':': the file's lines end with CR
// alone, so the whole file reads as one line.
bool HasCarriageReturnLineEnds(const char* text, std::size_t length) {
    for (std::size_t i = 0; i + 1 < length; ++i) {
        if (text[i] == '\r' && text[i + 1] == ':') {
            return true;
        }
    }
    return false;
}

// The end-of-file record's line, ":00000001FF" in either case, with nothing but its line end.
bool IsEndOfFileLine(const char* text, std::size_t length) {
    static constexpr char kLine[] = ":00000001FF";
    constexpr std::size_t kLength = sizeof kLine - 1;
    if (length < kLength || !IsBlankText(text + kLength, length - kLength)) {
        return false;
    }
    for (std::size_t i = 0; i < kLength; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != kLine[i]) {
            return false;
        }
    }
    return true;
}

// Reads what follows the end-of-file record at line endLine: another record there (two files
// joined with cat) refuses the file (false, with the fault in result); anything else is counted
// as ignored lines, blank ones aside (a line may come in several pieces).
bool SkipAfterEndOfFile(CHexLineReader& reader, char* buffer, std::size_t maxChars,
                        std::int32_t endLine, CLoadResult& result) {
    std::int32_t lineNumber = endLine;
    std::int32_t lines = 0;
    bool lineStart = true;
    bool blankSoFar = true;
    while (const std::size_t length = reader.ReadPiece(buffer, maxChars)) {
        if (lineStart) {
            lineNumber = SaturatingAdd(lineNumber, 1);
            // The end-of-file record again holds no data.
            if (buffer[0] == ':' && !IsEndOfFileLine(buffer, length)) {
                result.Fault = ELoadFault::DataAfterEndOfFile;
                result.Line = lineNumber;
                result.Stated = static_cast<std::uint32_t>(endLine);
                return false;
            }
        }
        blankSoFar = blankSoFar && IsBlankText(buffer, length);
        lineStart = buffer[length - 1] == '\n';
        if (lineStart || reader.AtEnd()) {
            lines = blankSoFar ? lines : SaturatingAdd(lines, 1);
            blankSoFar = true;
        }
    }
    result.IgnoredLines = lines;
    return true;
}

// One pass over the file: every line up to the end-of-file record is checked as the Intel HEX
// rules and the programming reader require (it must take each line whole), counted in pieces of
// pieceLength characters for the progress total, and each record before the end-of-file record
// applied to the flash image (walk, when there is one). The lines after the end-of-file record are
// only counted: no reader of the file goes past that record. With stamps, each record has them
// put in (stamps) before the walk applies it. Leaves the stream at the end.
CLoadResult SurveyHexFile(std::FILE* stream, std::size_t pieceLength, std::size_t maxLineLength,
                          CFlashImageWalk* walk, CStampedRecords& stamps) {
    CLoadResult result;
    CHexLineReader reader(stream);
    std::array<char, CImageFiles::kHexLineBufferSize> line{};
    std::array<std::uint8_t, CImageFiles::kHexLineBufferSize / 2> record{};
    const std::size_t maxChars = std::min(maxLineLength + 1, line.size() - 1);  // + line feed
    std::int32_t lineNumber = 0;
    std::int32_t lastRecordLine = 0;
    bool endOfFileRecord = false;
    while (const std::size_t length = reader.ReadPiece(line.data(), maxChars)) {
        lineNumber = SaturatingAdd(lineNumber, 1);
        const bool lineFeed = line[length - 1] == '\n';
        const std::size_t content = lineFeed ? length - 1 : length;
        result.Count = SaturatingAdd(result.Count, PiecesOfLine(content, lineFeed, pieceLength));
        if (content > maxLineLength) {
            result.Fault = ELoadFault::LineTooLong;
        } else if (IsBlankText(line.data(), length)) {
            continue;
        } else if (line[0] != ':') {
            result.Fault = lineNumber == 1 && std::strncmp(line.data(), kByteOrderMark, 3) == 0
                               ? ELoadFault::ByteOrderMark
                               : ELoadFault::NotARecord;
        } else {
            std::uint8_t type = 0;
            if (CheckRecordLine(line.data(), content, result, type)) {
                lastRecordLine = lineNumber;
                if (type == kHexEndOfFileRecord) {
                    endOfFileRecord = true;
                    if (!SkipAfterEndOfFile(reader, line.data(), maxChars, lineNumber, result)) {
                        return result;
                    }
                    break;
                }
                if (walk != nullptr) {
                    const std::size_t count =
                        ConvertHexRecord(line.data(), content, record.data(), record.size());
                    stamps.Patch(record.data(), count);
                    walk->Apply(record.data(), count);
                }
                continue;
            }
        }
        // A record line that breaks the rules only because the file stops in it, or a file
        // whose lines end with CR alone: say what it is.
        if (!lineFeed && reader.AtEnd() && line[0] == ':' && IsCutRecordFault(result)) {
            result.Fault = ELoadFault::CutOffMidLine;
        } else if ((result.Fault == ELoadFault::LineTooLong ||
                    result.Fault == ELoadFault::NotAHexDigit) &&
                   HasCarriageReturnLineEnds(line.data(), content)) {
            result.Fault = ELoadFault::CarriageReturnLineEnds;
        }
        result.Line = lineNumber;
        return result;
    }
    if (reader.HadReadError()) {
        result.Fault = ELoadFault::ReadError;
        result.Line = SaturatingAdd(lineNumber, 1);
    } else if (!endOfFileRecord && lineNumber > 0) {
        result.Fault = ELoadFault::NoEndOfFileRecord;
        result.Line = lastRecordLine;
    }
    return result;
}

}  // namespace

CLoadResult CImageFiles::LoadHexFile(const std::string& path) {
    CLoadResult result;

    // Binary mode: the reader drops the CR of CR LF itself, the same on every platform. The new
    // file is surveyed before it is handed over, so a reader on the other thread never waits for
    // the survey and never sees a half-loaded file.
    // The same pass builds the flash image: its summary is what READ_CRC sends and checks, and
    // what a front end reports, for as long as this file is held.
    std::optional<CFlashImageWalk> walk;
    // Packed records are made from the file's data, collected by the same pass.
    const unsigned packing = RecordPacking.load();
    CFileData data;
    if (FlashImage != nullptr) {
        std::memset(FlashImage.get(), 0xFF, kFlashImageSize);
        walk.emplace(FlashImage.get());
        if (packing != 0) {
            walk->CollectData(&data);
        }
    }
    std::FILE* stream = OpenForReading(path, result.SystemReason);
    std::vector<std::vector<std::uint8_t>> ownRecords;
    if (stream != nullptr) {
        CStampedRecords stamps;
        {
            std::lock_guard<std::mutex> guard(StreamLock);
            stamps = NextStamps;
        }
        stamps.StartPass();
        result = SurveyHexFile(stream, kLineCountPiece, kMaxHexLineLength, walk ? &*walk : nullptr,
                               stamps);
        // The stamp bytes that no record of the file carries go in records of their own; the
        // image holds them as the device will.
        ownRecords = stamps.OwnRecords();
        for (const std::vector<std::uint8_t>& own : ownRecords) {
            if (walk) {
                walk->Apply(own.data(), own.size());
            }
        }
        result.Count = SaturatingAdd(result.Count, static_cast<std::int32_t>(ownRecords.size()));
    } else {
        result.Fault = ELoadFault::CannotOpen;
    }
    // A refused file is not kept: "Update" stays enabled after a failed load, and programming
    // the records before the faulty line would then verify as if the whole file had been sent.
    const bool rejected = stream != nullptr && !result.IsLoaded();
    if (rejected) {
        std::fclose(stream);
        stream = nullptr;
    }
    CImageSummary summary;
    CPackedRecords packed;
    if (stream != nullptr && walk) {
        summary = SummariseImage(*walk);
        if (packing != 0) {
            packed = PackRecords(data, packing);
        }
        result.OutsideFlash = walk->GetOutsideFlash();
        result.GivenTwice = walk->GetGivenTwice();
    }
    const std::uint32_t packedCount = packed.Count;
    const unsigned packedLargest = packed.LargestData;
    {
        std::lock_guard<std::mutex> guard(StreamLock);
        HexFilePath = path;
        ReplaceStream(HexStream, stream);
        HexReader.Attach(HexStream);
        HexEndRecordRead = false;
        HexLineCount = result.Count;
        ImageSummary = std::move(summary);
        ProgrammingStamps = NextStamps;
        ProgrammingStamps.StartPass();
        OwnStampRecords = std::move(ownRecords);
        PendingRecords.clear();
        PackedRecords.Assign(std::move(packed));
        RecordsToSend =
            PackedRecords.Holds() ? static_cast<std::int32_t>(packedCount) : result.Count;
    }
    if (rejected) {
        Log("[LoadHexFile] %s\n", result.Describe().c_str());
        return result;
    }
    if (stream == nullptr) {
        return result;
    }
    if (result.IgnoredLines > 0) {
        Log("[LoadHexFile] %d %s after the end-of-file record ignored\n", result.IgnoredLines,
            result.IgnoredLines == 1 ? "line" : "lines");
    }
    Log("[LoadHexFile] file HEX ready, lenght is %d lines [hex 0x%4x]\n", result.Count,
        static_cast<unsigned>(result.Count));
    if (packedCount != 0) {
        Log("[LoadHexFile] records packed: %u records of up to %u data bytes (%u asked)\n",
            static_cast<unsigned>(packedCount), packedLargest, packing);
    }
    if (result.IsLoaded() && result.Count == 0) {
        result.Fault = ELoadFault::EmptyFile;
    }
    return result;
}

std::uint16_t CImageFiles::ReadNextHexRecord(std::uint8_t* destination, std::int32_t capacity) {
    if (destination == nullptr || capacity < 2) {
        return 0;
    }
    // At most capacity - 1 characters per read, and never more than the line buffer holds.
    const std::size_t maxChars =
        static_cast<std::size_t>(std::min<std::int32_t>(capacity, kHexLineBufferSize)) - 1;
    const std::size_t maxBytes = (maxChars - 1) / 2;

    std::lock_guard<std::mutex> guard(StreamLock);
    if (HexStream == nullptr || HexEndRecordRead) {
        return 0;
    }
    if (!PendingRecords.empty()) {
        return TakePendingRecord(destination, maxBytes);
    }
    for (;;) {
        const std::size_t length = HexReader.ReadPiece(HexLineBuffer.data(), maxChars);
        if (length == 0) {
            return 0;
        }
        // Blank lines are skipped wherever they stand, so they never end a programming pass.
        if (IsBlankText(HexLineBuffer.data(), length)) {
            continue;
        }
        if (HexLineBuffer[0] != ':') {
            return 0;
        }
        const std::size_t stored =
            ConvertHexRecord(HexLineBuffer.data(), length, destination, maxBytes);
        ++HexRecordsRead;
        // The end-of-file record ends the pass: what follows it was never checked. The stamps'
        // own records go just before it.
        if (IsEndOfFileRecord(destination, stored) && !OwnStampRecords.empty()) {
            PendingRecords = OwnStampRecords;
            PendingRecords.emplace_back(destination, destination + stored);
            return TakePendingRecord(destination, maxBytes);
        }
        ProgrammingStamps.Patch(destination, stored);
        HexEndRecordRead = IsEndOfFileRecord(destination, stored);
        return static_cast<std::uint16_t>(stored);
    }
}

std::uint16_t CImageFiles::ReadNextRecord(std::uint8_t* destination) {
    {
        std::lock_guard<std::mutex> guard(StreamLock);
        if (PackedRecords.Holds()) {
            const std::uint16_t length =
                HexStream != nullptr ? PackedRecords.Next(destination, kRecordRoom) : 0;
            HexRecordsRead += length != 0 ? 1 : 0;
            return length;
        }
    }
    return ReadNextHexRecord(destination, kHexRecordCapacity);
}

bool CImageFiles::RewindRecords() {
    {
        std::lock_guard<std::mutex> guard(StreamLock);
        if (PackedRecords.Holds()) {
            PackedRecords.Rewind();
            HexRecordsRead = 0;
            return HexStream != nullptr;
        }
    }
    return RewindHexFile();
}

bool CImageFiles::PacksRecords() const {
    std::lock_guard<std::mutex> guard(StreamLock);
    return PackedRecords.Holds();
}

void CImageFiles::ForgetHexFile() {
    std::lock_guard<std::mutex> guard(StreamLock);
    ReplaceStream(HexStream, nullptr);
    PackedRecords.Clear();
    RecordsToSend = 0;
    HexReader.Attach(nullptr);
    HexEndRecordRead = false;
    HexRecordsRead = 0;
    ImageSummary = CImageSummary();
    OwnStampRecords.clear();
    PendingRecords.clear();
}

void CImageFiles::SetStamps(std::vector<CStampBytes> stamps) {
    std::lock_guard<std::mutex> guard(StreamLock);
    NextStamps.SetStamps(std::move(stamps));
}

std::uint16_t CImageFiles::TakePendingRecord(std::uint8_t* destination, std::size_t maxBytes) {
    std::vector<std::uint8_t> record = std::move(PendingRecords.front());
    PendingRecords.erase(PendingRecords.begin());
    const std::size_t stored = std::min(record.size(), maxBytes);
    std::copy_n(record.begin(), stored, destination);
    HexEndRecordRead = PendingRecords.empty();
    return static_cast<std::uint16_t>(stored);
}

bool CImageFiles::RewindHexFile() {
    std::lock_guard<std::mutex> guard(StreamLock);
    if (HexStream == nullptr) {
        return false;
    }
    HexReader.Rewind();
    HexEndRecordRead = false;
    HexRecordsRead = 0;
    ProgrammingStamps.StartPass();
    PendingRecords.clear();
    return true;
}
