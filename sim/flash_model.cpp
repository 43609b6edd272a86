/*
 * Keeps the flash as one byte array and fills it from packed HEX records. ProgramRecords checks a
 * record, then either passes its data to WriteData or changes ExtendedBase, which outlives the
 * call, so frames must arrive in order. WriteData also tracks the lowest and highest index
 * written, from which ProgrammedSpan answers. Crc and Read check their range through SpanIndex
 * before they touch the array.
 */
#include "sim/flash_model.h"

#include <algorithm>

#include "sim/crc16_bitwise.h"

namespace {

enum : std::uint8_t {
    kRecordData = 0,
    kRecordEndOfFile = 1,
    kRecordExtendedSegment = 2,
    kRecordExtendedLinear = 4,
};

constexpr std::size_t kRecordOverhead = 5;  // count, address hi, address lo, type, checksum

}  // namespace

CFlashModel::CFlashModel() : Memory(kSize, 0xFF) {}

// LowestIndex restarts above any valid index so the first std::min replaces it, and HighestEnd 0
// doubles as the mark for nothing programmed. IgnoredBytes keeps counting across erases.
void CFlashModel::Erase() {
    std::fill(Memory.begin(), Memory.end(), 0xFF);
    ExtendedBase = 0;
    LowestIndex = 0xFFFFFFFF;
    HighestEnd = 0;
}

// Setting the top bit folds both address forms together: 0x1D000010 becomes 0x9D000010, index
// 0x10. The test against kBase must come first, or the unsigned subtraction would wrap.
std::optional<std::uint32_t> CFlashModel::IndexOf(std::uint32_t address) {
    const std::uint32_t aliased = address | 0x80000000u;
    if (aliased < kBase || aliased - kBase >= kSize) {
        return std::nullopt;
    }
    return aliased - kBase;
}

bool CFlashModel::SpanIndex(std::uint32_t start, std::uint32_t length, std::uint32_t* index) const {
    if (length == 0) {
        *index = 0;
        return true;
    }
    const auto first = IndexOf(start);
    // Comparing with the room left avoids start + length, which could overflow 32 bits.
    if (!first || length > kSize - *first) {
        return false;
    }
    *index = *first;
    return true;
}

void CFlashModel::WriteData(std::uint32_t address, const std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Each byte is mapped on its own, so a record that crosses the end of the flash is written
        // in part.
        const auto index = IndexOf(address + static_cast<std::uint32_t>(i));
        if (!index) {
            ++IgnoredBytes;
            continue;
        }
        Memory[*index] = data[i];
        LowestIndex = std::min(LowestIndex, *index);
        HighestEnd = std::max(HighestEnd, *index + 1);
    }
}

bool CFlashModel::ProgramRecords(const std::uint8_t* bytes, std::size_t length,
                                 std::string* error) {
    std::size_t pos = 0;
    while (pos < length) {
        const std::size_t left = length - pos;
        // The first test guarantees that the count byte and the fixed fields exist before
        // bytes[pos] is used as a length.
        if (left < kRecordOverhead || left < kRecordOverhead + bytes[pos]) {
            *error =
                "record at byte " + std::to_string(pos + 1) + " runs past the end of the frame";
            return false;
        }
        const std::uint8_t* record = bytes + pos;
        const std::size_t count = record[0];
        const std::size_t recordLength = kRecordOverhead + count;
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < recordLength; ++i) {
            sum = static_cast<std::uint8_t>(sum + record[i]);
        }
        // The checksum byte makes the whole record add up to 0 modulo 256: 00 00 00 01 FF sums to
        // 0x100, which passes.
        if (sum != 0) {
            *error = "record at byte " + std::to_string(pos + 1) + " has a wrong checksum";
            return false;
        }
        const std::uint32_t address16 = static_cast<std::uint32_t>((record[1] << 8) | record[2]);
        const std::uint8_t* data = record + 4;
        const std::uint32_t value16 =
            count >= 2 ? static_cast<std::uint32_t>((data[0] << 8) | data[1]) : 0;
        switch (record[3]) {
            case kRecordData:
                WriteData(ExtendedBase + address16, data, count);
                break;
            case kRecordExtendedSegment:
                ExtendedBase = value16 * 16;
                break;
            case kRecordExtendedLinear:
                // Value 0x1D00 gives base 0x1D000000, which IndexOf maps to index 0.
                ExtendedBase = value16 << 16;
                break;
            // An end-of-file record does not stop the loop; records packed after it are still
            // handled.
            case kRecordEndOfFile:
            default:
                break;  // nothing to program
        }
        pos += recordLength;
    }
    return true;
}

bool CFlashModel::Preload(const std::vector<std::uint8_t>& records, std::string* error) {
    const bool programmed = ProgramRecords(records.data(), records.size(), error);
    ExtendedBase = 0;
    return programmed;
}

std::optional<std::uint16_t> CFlashModel::Crc(std::uint32_t start, std::uint32_t length) const {
    std::uint32_t index = 0;
    if (!SpanIndex(start, length, &index)) {
        return std::nullopt;
    }
    return Crc16Bitwise(Memory.data() + index, length);
}

std::vector<std::uint8_t> CFlashModel::Read(std::uint32_t start, std::uint32_t length) const {
    std::uint32_t index = 0;
    if (!SpanIndex(start, length, &index)) {
        return {};
    }
    return std::vector<std::uint8_t>(Memory.begin() + index, Memory.begin() + index + length);
}

std::optional<CFlashSpan> CFlashModel::ProgrammedSpan() const {
    if (HighestEnd == 0) {
        return std::nullopt;
    }
    // Gaps count as part of the span: writes at indexes 0x10 and 0x1F alone give length 0x10.
    return CFlashSpan{kBase + LowestIndex, HighestEnd - LowestIndex};
}
