#include "sim/flash_model.h"

#include <algorithm>

#include "sim/crc16_bitwise.h"

namespace varnel::sim {

namespace {

enum : std::uint8_t {
    kRecordData = 0,
    kRecordEndOfFile = 1,
    kRecordExtendedSegment = 2,
    kRecordExtendedLinear = 4,
};

constexpr std::size_t kRecordOverhead = 5;  // count, address hi, address lo, type, checksum

}  // namespace

CFlashModel::CFlashModel() : bytes_(kSize, 0xFF) {}

void CFlashModel::Erase() {
    std::fill(bytes_.begin(), bytes_.end(), 0xFF);
    extendedBase_ = 0;
    lowestIndex_ = 0xFFFFFFFF;
    highestEnd_ = 0;
}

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
    if (!first || length > kSize - *first) {
        return false;
    }
    *index = *first;
    return true;
}

void CFlashModel::WriteData(std::uint32_t address, const std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto index = IndexOf(address + static_cast<std::uint32_t>(i));
        if (!index) {
            ++ignoredDataBytes_;
            continue;
        }
        bytes_[*index] = data[i];
        lowestIndex_ = std::min(lowestIndex_, *index);
        highestEnd_ = std::max(highestEnd_, *index + 1);
    }
}

bool CFlashModel::ProgramRecords(const std::uint8_t* bytes, std::size_t length,
                                 std::string* error) {
    std::size_t pos = 0;
    while (pos < length) {
        const std::size_t left = length - pos;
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
                WriteData(extendedBase_ + address16, data, count);
                break;
            case kRecordExtendedSegment:
                extendedBase_ = value16 * 16;
                break;
            case kRecordExtendedLinear:
                extendedBase_ = value16 << 16;
                break;
            case kRecordEndOfFile:
            default:
                break;  // nothing to program
        }
        pos += recordLength;
    }
    return true;
}

std::optional<std::uint16_t> CFlashModel::Crc(std::uint32_t start, std::uint32_t length) const {
    std::uint32_t index = 0;
    if (!SpanIndex(start, length, &index)) {
        return std::nullopt;
    }
    return Crc16Bitwise(bytes_.data() + index, length);
}

std::vector<std::uint8_t> CFlashModel::Read(std::uint32_t start, std::uint32_t length) const {
    std::uint32_t index = 0;
    if (!SpanIndex(start, length, &index)) {
        return {};
    }
    return std::vector<std::uint8_t>(bytes_.begin() + index, bytes_.begin() + index + length);
}

std::optional<CFlashSpan> CFlashModel::ProgrammedSpan() const {
    if (highestEnd_ == 0) {
        return std::nullopt;
    }
    return CFlashSpan{kBase + lowestIndex_, highestEnd_ - lowestIndex_};
}

}  // namespace varnel::sim
