// The input files of a run: checked before anything else happens, and handed to the engine's
// loaders the way the dialog's file picker would hand them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>

#include "files/file_chooser.h"

// The largest FPGA file that can be served: the engine holds an FPGA file's size as a signed
// 32-bit number.
constexpr std::uintmax_t kLargestFpgaFile = std::numeric_limits<std::int32_t>::max();

// Why the file cannot serve as input (missing, a directory, unreadable, empty, larger than
// largest bytes), or nothing when it can.
std::optional<std::string> CheckInputFile(
    const std::string& path, std::uintmax_t largest = std::numeric_limits<std::uintmax_t>::max());

// Answers each choice with the next path of its list (the algo file, then the data file); nothing
// once the list is used up.
class CSequenceFileChooser : public CFileChooser {
  public:
    void SetPaths(std::deque<std::string> paths) { Paths = std::move(paths); }
    std::optional<std::string> ChooseFile(const char* filter) override;

  private:
    std::deque<std::string> Paths;
};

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
