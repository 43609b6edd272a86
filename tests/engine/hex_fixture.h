// Small firmware fixtures for the engine tests: Intel HEX lines and files in a temp directory.
#pragma once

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
