// The flash image that the HEX file describes, its span and its CRC-16 (what READ_CRC verifies),
// summarised once when the file is loaded.
#include "files/flash_image.h"

#include <algorithm>
#include <cstring>

#include "base/crc16.h"
#include "files/image_files.h"
#include "files/record_source.h"

namespace {

constexpr std::uint32_t kImageBase = CImageFiles::kFlashImageBase;
constexpr std::uint32_t kImageEnd = CImageFiles::kFlashImageBase + CImageFiles::kFlashImageSize;
// Data records are accepted in this window, which is wider than the image.
constexpr std::uint32_t kWindowFirst = 0x9D000000;
constexpr std::uint32_t kWindowLast = 0x9FBFFFFF;

// Record layout: byte count, address high, address low, type, data..., checksum.
constexpr std::size_t kRecordHeaderSize = 4;

std::uint16_t AddressField(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

CFlashImageWalk::CFlashImageWalk(std::uint8_t* image)
    : Image(image), Written(CImageFiles::kFlashImageSize, false) {}

std::uint32_t NextRecordBase(const std::uint8_t* record, std::size_t count, std::uint32_t base) {
    // Too short to carry a record type: nothing to act on.
    if (count < kRecordHeaderSize) {
        return base;
    }
    switch (record[kHexRecordTypeIndex]) {
        case kHexDataRecord:
            return base;
        case kHexExtendedSegmentAddressRecord:
            return count >= kRecordHeaderSize + 2
                       ? static_cast<std::uint32_t>(AddressField(record + 4)) * 16u
                       : base;
        case kHexExtendedLinearAddressRecord:
            return count >= kRecordHeaderSize + 2
                       ? static_cast<std::uint32_t>(AddressField(record + 4)) << 16
                       : base;
        default:  // start addresses, unknown types
            return 0;
    }
}

std::uint32_t RecordImageAddress(const std::uint8_t* record, std::uint32_t base) {
    // 32-bit arithmetic; the top bit makes 0x1D000000 and 0x9D000000 the same image byte.
    return (AddressField(record + 1) + base) | 0x80000000u;
}

void CFlashImageWalk::Apply(const std::uint8_t* record, std::size_t count) {
    if (count >= kRecordHeaderSize && record[kHexRecordTypeIndex] == kHexDataRecord) {
        ApplyData(record, count);
    }
    Base = NextRecordBase(record, count, Base);
}

void CFlashImageWalk::GetSpan(std::uint32_t& start, std::uint32_t& length) const {
    if (!AnyDataAccepted) {
        start = kImageBase;
        length = 0;
        return;
    }
    start = Lowest - Lowest % 4;
    const std::uint32_t end = std::min(HighestEnd + HighestEnd % 4, kImageEnd);
    length = end - start;
}

void CFlashImageWalk::ApplyData(const std::uint8_t* record, std::size_t count) {
    const std::uint32_t byteCount = record[0];
    if (Data != nullptr && count > kRecordHeaderSize) {
        // The data bytes the line holds, without its checksum.
        const std::size_t held = std::min<std::size_t>(byteCount, count - kRecordHeaderSize - 1);
        Data->Add(AddressField(record + 1) + Base, record + kRecordHeaderSize, held);
    }
    // 32-bit arithmetic; the top bit makes 0x1D000000 and 0x9D000000 the same image byte.
    const std::uint32_t given = AddressField(record + 1) + Base;
    const std::uint32_t address = given | 0x80000000u;
    // Data outside the window, or in the window but beyond the image, is left out; a record
    // that straddles the image's end is cut there. Either is noted.
    if (address < kWindowFirst || address > kWindowLast || address >= kImageEnd) {
        OutsideFlash.Add(given, byteCount);
        return;
    }
    const std::uint32_t end = std::min(address + byteCount, kImageEnd);
    if (end - address < byteCount) {
        OutsideFlash.Add(given + (end - address), byteCount - (end - address));
    }
    AnyDataAccepted = true;
    HighestEnd = std::max(HighestEnd, end);
    Lowest = std::min(Lowest, address);
    // Only the bytes the line holds are copied: a short line leaves the rest erased (0xFF).
    const std::size_t present = count - kRecordHeaderSize;
    const std::size_t copied = std::min<std::size_t>(end - address, present);
    const std::size_t index = address - kImageBase;
    const std::uint8_t* data = record + kRecordHeaderSize;
    // The later record wins where two give the same byte; other data there is noted.
    for (std::size_t i = 0; i < copied; ++i) {
        if (Written[index + i] && Image[index + i] != data[i]) {
            GivenTwice.Add(given + static_cast<std::uint32_t>(i), 1);
        }
        Written[index + i] = true;
    }
    std::memcpy(Image + index, data, copied);
}

std::vector<CImageSpanCrc> SplitImageSpan(std::uint32_t start, std::uint32_t length) {
    const std::uint32_t count = std::clamp<std::uint32_t>(length / CImageFiles::kMinComparePart, 1,
                                                          CImageFiles::kMaxCompareParts);
    // Equal parts on four-byte boundaries from the span's start; the last takes the rest.
    const std::uint32_t partLength = length / count / 4 * 4;
    std::vector<CImageSpanCrc> parts;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t offset = i * partLength;
        parts.push_back({start + offset, i + 1 == count ? length - offset : partLength, 0});
    }
    return parts;
}

CImageSummary CImageFiles::SummariseImage(const CFlashImageWalk& walk) const {
    CImageSummary summary;
    CImageSpanCrc& span = summary.Span;
    walk.GetSpan(span.Start, span.Length);
    span.Crc = ImageCrc(span.Start, span.Length);
    summary.Parts = SplitImageSpan(span.Start, span.Length);
    for (CImageSpanCrc& part : summary.Parts) {
        part.Crc = ImageCrc(part.Start, part.Length);
    }
    return summary;
}

std::uint16_t CImageFiles::ImageCrc(std::uint32_t startAddress, std::uint32_t length) const {
    return Crc16(FlashImage.get() + (startAddress - kFlashImageBase), length);
}

void CImageFiles::GetImageCrc(std::uint32_t& startAddress, std::uint32_t& length,
                              std::uint16_t& crc) const {
    std::lock_guard<std::mutex> guard(StreamLock);
    startAddress = ImageSummary.Span.Start;
    length = ImageSummary.Span.Length;
    crc = ImageSummary.Span.Crc;
}

std::vector<CImageSpanCrc> CImageFiles::GetImagePartCrcs() const {
    std::lock_guard<std::mutex> guard(StreamLock);
    return ImageSummary.Parts;
}
