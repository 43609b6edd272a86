/*
 * Builds a repeatable byte pattern and writes bytes out as Intel HEX text. MakeIntelHex walks the
 * image, emits an upper-address record when the high 16 bits differ from the last ones written,
 * and cuts the data into records. AppendRecord formats each line and sums its checksum on the way.
 */
#include "sim/sample_firmware_text.h"

#include <algorithm>

namespace {

constexpr std::size_t kBytesPerRecord = 16;

enum : std::uint8_t {
    kRecordData = 0x00,
    kRecordEndOfFile = 0x01,
    kRecordExtendedLinearAddress = 0x04,
};

void AppendHexByte(std::string& text, std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text += kDigits[value >> 4];
    text += kDigits[value & 0x0F];
}

// The length must fit the one-byte count field; data may be null when it is 0, as for the end
// record.
void AppendRecord(std::string& text, std::uint8_t type, std::uint16_t address,
                  const std::uint8_t* data, std::size_t length) {
    const auto count = static_cast<std::uint8_t>(length);
    std::uint8_t sum = static_cast<std::uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
    text += ':';
    AppendHexByte(text, count);
    AppendHexByte(text, static_cast<std::uint8_t>(address >> 8));
    AppendHexByte(text, static_cast<std::uint8_t>(address & 0xFF));
    AppendHexByte(text, type);
    for (std::size_t i = 0; i < length; ++i) {
        AppendHexByte(text, data[i]);
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    // The two's complement makes a record's bytes add up to 0 modulo 256: the end record sums to 1
    // and gets 0xFF, giving :00000001FF.
    AppendHexByte(text, static_cast<std::uint8_t>(0x100 - sum));
    text += '\n';
}

}  // namespace

std::vector<std::uint8_t> SampleFirmwareBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // The seed must not be 0, because xorshift would then yield only zeros.
    std::uint32_t state = 0x2545F491u;
    for (std::size_t i = 0; i < size; ++i) {
        // xorshift32: cheap, and the same on every compiler.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

std::string MakeIntelHex(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    std::string text;
    bool upperKnown = false;
    std::uint16_t upper = 0;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(offset);
        const auto atUpper = static_cast<std::uint16_t>(at >> 16);
        // The flag forces the first address record even when the upper half is 0, the initial
        // value of upper.
        if (!upperKnown || atUpper != upper) {
            const std::uint8_t field[2] = {static_cast<std::uint8_t>(atUpper >> 8),
                                           static_cast<std::uint8_t>(atUpper & 0xFF)};
            AppendRecord(text, kRecordExtendedLinearAddress, 0, field, sizeof field);
            upper = atUpper;
            upperKnown = true;
        }
        // A record never crosses a 64 KiB boundary: its address field has 16 bits.
        const std::size_t toBoundary = 0x10000u - (at & 0xFFFFu);
        // At 0x1D00FFF8 toBoundary is 8, so 16 bytes become 8 at FFF8 and, after a new upper
        // record 1D01, 8 at 0000.
        const std::size_t length = std::min({kBytesPerRecord, bytes.size() - offset, toBoundary});
        AppendRecord(text, kRecordData, static_cast<std::uint16_t>(at & 0xFFFF),
                     bytes.data() + offset, length);
        offset += length;
    }
    AppendRecord(text, kRecordEndOfFile, 0, nullptr, 0);
    return text;
}
