// The sample firmware bundled with varnel-flash (generated at build time): what `--simulate`
// programs when no --hex is given.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the sample's image starts (the program flash's physical address, seen by the device at
// 0x9D000000 as well) and how many bytes it holds.
inline constexpr std::uint32_t kSampleFirmwareAddress = 0x1D000000;
inline constexpr std::size_t kSampleFirmwareSize = 16 * 1024;

// The sample as Intel HEX text, zero-terminated.
extern const char* const kSampleFirmwareHex;
