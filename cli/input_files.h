// The input files of a run: checked before anything else happens.
#pragma once

#include <cstddef>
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

// A file in the temporary directory, removed when this object ends.
class CTemporaryFile {
  public:
    CTemporaryFile() = default;
    ~CTemporaryFile();
    CTemporaryFile(const CTemporaryFile&) = delete;
    CTemporaryFile& operator=(const CTemporaryFile&) = delete;

    // Writes the text to a new file whose name ends in suffix. False (with the reason) on failure.
    bool Create(const std::string& text, const std::string& suffix, std::string& reason);
    const std::string& Path() const { return FilePath; }

  private:
    std::string FilePath;
};
