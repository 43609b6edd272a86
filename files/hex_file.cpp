// The MCU Intel HEX file: loading (choice, line count, line check), record reading, rewind.
#include "files/hex_file.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>

#include "base/log.h"
#include "files/image_files.h"

namespace {

constexpr const char* kHexFilter = "MCU file (*.hex)|*.hex|";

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

// ---------------------------------------------------------------------------------------------
// Loading

namespace {

// Reads every line as the programming reader will: a line that it could not deliver whole, or
// that it would not deliver as a record, rejects the file, so that programming and verification
// always cover the same records. The first such line is noted in the result.
void CheckHexLines(CHexLineReader& reader, std::size_t maxLineLength, CLoadResult& result) {
    std::array<char, CImageFiles::kHexLineBufferSize> line{};
    std::array<std::uint8_t, CImageFiles::kHexLineBufferSize / 2> record{};
    const std::size_t maxChars = maxLineLength + 1;  // room for the line feed
    std::int32_t lineNumber = 0;
    while (const std::size_t length = reader.ReadPiece(line.data(), maxChars)) {
        lineNumber = lineNumber < INT32_MAX ? lineNumber + 1 : lineNumber;
        const std::size_t content = line[length - 1] == '\n' ? length - 1 : length;
        ELoadFault fault = ELoadFault::None;
        if (content > maxLineLength) {
            fault = ELoadFault::LineTooLong;
        } else if (IsBlankText(line.data(), length)) {
            continue;
        } else if (line[0] != ':') {
            fault = ELoadFault::NotARecord;
        } else if (ConvertHexRecord(line.data(), length, record.data(), record.size()) == 0) {
            fault = ELoadFault::NoRecordBytes;
        }
        if (fault != ELoadFault::None) {
            result.Fault = fault;
            result.Line = lineNumber;
            return;
        }
    }
    if (reader.HadReadError()) {
        result.Fault = ELoadFault::ReadError;
        result.Line = lineNumber + 1;
    }
}

// Counts pieces of pieceLength characters (the progress total) and checks every line; leaves the
// stream at the end of the file.
CLoadResult SurveyHexFile(std::FILE* stream, std::size_t pieceLength, std::size_t maxLineLength) {
    CLoadResult result;
    CHexLineReader reader(stream);
    CheckHexLines(reader, maxLineLength, result);

    reader.Rewind();
    std::array<char, CImageFiles::kHexLineBufferSize> piece{};
    while (reader.ReadPiece(piece.data(), pieceLength) != 0) {
        if (result.Count < INT32_MAX) {
            ++result.Count;
        }
    }
    if (reader.HadReadError() && result.IsLoaded()) {
        result.Fault = ELoadFault::ReadError;
        result.Line = 1;
    }
    return result;
}

}  // namespace

CLoadResult CImageFiles::LoadHexFile() {
    CLoadResult result;
    const std::optional<std::string> chosen =
        Chooser != nullptr ? Chooser->ChooseFile(kHexFilter) : std::nullopt;
    if (!chosen) {
        result.Fault = ELoadFault::NothingChosen;
        return result;
    }

    // Binary mode: the reader drops the CR of CR LF itself, the same on every platform. The new
    // file is surveyed before it is handed over, so a reader on the other thread never waits for
    // the survey and never sees a half-loaded file.
    std::FILE* stream = OpenForReading(*chosen, result.SystemReason);
    if (stream != nullptr) {
        result = SurveyHexFile(stream, kLineCountPiece, kMaxHexLineLength);
    } else {
        result.Fault = ELoadFault::CannotOpen;
    }
    // A rejected file is not kept: "Update" stays enabled after a failed load, and programming
    // the records before the faulty line would then verify as if the whole file had been sent.
    const bool rejected = result.Count != 0 && !result.IsLoaded();
    if (rejected) {
        std::fclose(stream);
        stream = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(StreamLock);
        HexFilePath = *chosen;
        ReplaceStream(HexStream, stream);
        HexReader.Attach(HexStream);
        HexLineCount = result.Count;
    }
    if (rejected) {
        Log("[LoadHexFile] %s\n", result.Describe().c_str());
        return result;
    }
    if (stream == nullptr) {
        return result;
    }
    Log("[LoadHexFile] file HEX ready, lenght is %d lines [hex 0x%4x]\n", result.Count,
        static_cast<unsigned>(result.Count));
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
    if (HexStream == nullptr) {
        return 0;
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
        return static_cast<std::uint16_t>(stored);
    }
}

void CImageFiles::ForgetHexFile() {
    std::lock_guard<std::mutex> guard(StreamLock);
    ReplaceStream(HexStream, nullptr);
    HexReader.Attach(nullptr);
    HexRecordsRead = 0;
}

bool CImageFiles::RewindHexFile() {
    std::lock_guard<std::mutex> guard(StreamLock);
    if (HexStream == nullptr) {
        return false;
    }
    HexReader.Rewind();
    HexRecordsRead = 0;
    return true;
}
