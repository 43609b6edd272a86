// Small firmware fixtures for the engine tests: Intel HEX lines and files in a temp directory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/files/files_test_support.h"

inline std::vector<std::uint8_t> HexRecordBytes(std::uint8_t type, std::uint16_t address,
                                                const std::vector<std::uint8_t>& data) {
    return RecordBytes(type, address, data);
}

inline std::string HexLine(const std::vector<std::uint8_t>& recordBytes) {
    return HexText(recordBytes) + "\n";
}

// A firmware file of `image` at 0x9D000000 (image up to 64 KiB): 16-byte records, an end record.
inline std::string FirmwareHexFile(const CTempDir& dir, const std::vector<std::uint8_t>& image) {
    std::string text = HexLine(HexRecordBytes(4, 0, {0x9D, 0x00}));
    for (std::size_t at = 0; at < image.size(); at += 16) {
        const auto first = image.begin() + static_cast<std::ptrdiff_t>(at);
        const auto end =
            image.begin() + static_cast<std::ptrdiff_t>(std::min(at + 16, image.size()));
        text += HexLine(HexRecordBytes(0, static_cast<std::uint16_t>(at),
                                       std::vector<std::uint8_t>(first, end)));
    }
    return dir.Write("firmware.hex", text + HexLine(HexRecordBytes(1, 0, {})));
}
