// The input files of a run: checked before anything else happens.
#pragma once

#include <string>

#include "files/input_file.h"  // CheckInputFile, kLargestFpgaFile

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
