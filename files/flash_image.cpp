// The flash image that the HEX file describes, its span and its CRC-16 (what READ_CRC verifies).
#include <algorithm>
#include <array>
#include <cstring>

#include "base/crc16.h"
#include "files/image_files.h"

namespace {

constexpr std::uint32_t kImageBase = CImageFiles::kFlashImageBase;
constexpr std::uint32_t kImageEnd = CImageFiles::kFlashImageBase + CImageFiles::kFlashImageSize;
// Data records are accepted in this window, which is wider than the image.
constexpr std::uint32_t kWindowFirst = 0x9D000000;
constexpr std::uint32_t kWindowLast = 0x9FBFFFFF;

// Record layout: byte count, address high, address low, type, data..., checksum.
constexpr std::size_t kRecordHeaderSize = 4;

// Applies the records of one walk over the HEX file to the image and keeps the span they cover.
class CFlashImageWalk {
  public:
    explicit CFlashImageWalk(std::uint8_t* image) : Image(image) {}

    // count is the number of bytes the line really held; nothing beyond them is read.
    void Apply(const std::uint8_t* record, std::size_t count) {
        // Too short to carry a record type: nothing to act on.
        if (count < kRecordHeaderSize) {
            return;
        }
        switch (record[kHexRecordTypeIndex]) {
            case kHexDataRecord:
                ApplyData(record, count);
                break;
            case kHexExtendedSegmentAddressRecord:
                if (count >= kRecordHeaderSize + 2) {
                    Base = static_cast<std::uint32_t>(AddressField(record + 4)) * 16u;
                }
                break;
            case kHexExtendedLinearAddressRecord:
                if (count >= kRecordHeaderSize + 2) {
                    Base = static_cast<std::uint32_t>(AddressField(record + 4)) << 16;
                }
                break;
            default:  // start addresses, unknown types
                Base = 0;
                break;
        }
    }

    // The span starts at the lowest address rounded down to a multiple of four and ends at the
    // highest end plus its remainder modulo four (the device computes over exactly that span),
    // but never past the image. With no data accepted: the image start and length 0.
    void GetSpan(std::uint32_t& start, std::uint32_t& length) const {
        if (!AnyDataAccepted) {
            start = kImageBase;
            length = 0;
            return;
        }
        start = Lowest - Lowest % 4;
        const std::uint32_t end = std::min(HighestEnd + HighestEnd % 4, kImageEnd);
        length = end - start;
    }

  private:
    static std::uint16_t AddressField(const std::uint8_t* bytes) {
        return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    }

    void ApplyData(const std::uint8_t* record, std::size_t count) {
        const std::uint32_t byteCount = record[0];
        // 32-bit arithmetic; the top bit makes 0x1D000000 and 0x9D000000 the same image byte.
        const std::uint32_t address = (AddressField(record + 1) + Base) | 0x80000000u;
        if (address < kWindowFirst || address > kWindowLast) {
            return;
        }
        // Data in the window but beyond the image is cut at the image end.
        if (address >= kImageEnd) {
            return;
        }
        const std::uint32_t end = std::min(address + byteCount, kImageEnd);
        AnyDataAccepted = true;
        HighestEnd = std::max(HighestEnd, end);
        Lowest = std::min(Lowest, address);
        // Only the bytes the line holds are copied: a short line leaves the rest erased (0xFF).
        const std::size_t present = count - kRecordHeaderSize;
        const std::size_t copied = std::min<std::size_t>(end - address, present);
        std::memcpy(Image + (address - kImageBase), record + kRecordHeaderSize, copied);
    }

    std::uint8_t* Image;
    std::uint32_t Base = 0;
    std::uint32_t Lowest = 0xFFFFFFFF;
    std::uint32_t HighestEnd = 0;
    bool AnyDataAccepted = false;
};

}  // namespace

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

bool CImageFiles::BuildFlashImage(std::uint32_t& startAddress, std::uint32_t& length) {
    startAddress = 0;
    length = 0;
    if (HexStream == nullptr || FlashImage == nullptr) {
        return false;
    }
    std::uint8_t* const image = FlashImage.get();
    std::memset(image, 0xFF, kFlashImageSize);
    HexReader.Rewind();

    // The walk reads lines exactly as the programming reader does, so both see the same records.
    constexpr std::size_t kMaxChars = kHexRecordCapacity - 1;
    std::array<std::uint8_t, (kMaxChars - 1) / 2> record;
    CFlashImageWalk walk(image);
    for (;;) {
        const std::size_t pieceLength = HexReader.ReadPiece(HexLineBuffer.data(), kMaxChars);
        if (pieceLength == 0) {
            break;
        }
        if (IsBlankText(HexLineBuffer.data(), pieceLength)) {
            continue;
        }
        if (HexLineBuffer[0] != ':') {
            break;
        }
        const std::size_t count =
            ConvertHexRecord(HexLineBuffer.data(), pieceLength, record.data(), record.size());
        // Nothing after the end-of-file record is programmed, so nothing after it is verified.
        if (count == 0 || IsEndOfFileRecord(record.data(), count)) {
            break;
        }
        walk.Apply(record.data(), count);
    }
    walk.GetSpan(startAddress, length);
    return true;
}

std::uint16_t CImageFiles::ImageCrc(std::uint32_t startAddress, std::uint32_t length) const {
    return Crc16(FlashImage.get() + (startAddress - kFlashImageBase), length);
}

void CImageFiles::GetImageCrc(std::uint32_t& startAddress, std::uint32_t& length,
                              std::uint16_t& crc) {
    crc = 0;
    std::lock_guard<std::mutex> guard(StreamLock);
    if (BuildFlashImage(startAddress, length)) {
        crc = ImageCrc(startAddress, length);
    }
}

std::vector<CImageSpanCrc> CImageFiles::GetImagePartCrcs() {
    std::lock_guard<std::mutex> guard(StreamLock);
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    if (!BuildFlashImage(start, length)) {
        return {};
    }
    std::vector<CImageSpanCrc> parts = SplitImageSpan(start, length);
    for (CImageSpanCrc& part : parts) {
        part.Crc = ImageCrc(part.Start, part.Length);
    }
    return parts;
}
