// The check every input file gets before anything is done with it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

// The largest FPGA file that can be served: the engine holds an FPGA file's size as a signed
// 32-bit number.
constexpr std::uintmax_t kLargestFpgaFile = std::numeric_limits<std::int32_t>::max();

// Why the file cannot serve as input (missing, a directory, unreadable, empty, larger than
// largest bytes), or nothing when it can.
std::optional<std::string> CheckInputFile(
    const std::string& path, std::uintmax_t largest = std::numeric_limits<std::uintmax_t>::max());
