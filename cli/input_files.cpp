/*
 * Writes a text to a newly created file in the temporary directory and removes that file with the
 * object. Create tries up to 16 random names, and only a name already taken leads to another try.
 */
#include "cli/input_files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

CTemporaryFile::~CTemporaryFile() {
    if (!FilePath.empty()) {
        std::error_code ignored;
        std::filesystem::remove(FilePath, ignored);
    }
}

bool CTemporaryFile::Create(const std::string& text, const std::string& suffix,
                            std::string& reason) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path directory = fs::temp_directory_path(error);
    if (error) {
        reason = error.message();
        return false;
    }
    std::random_device entropy;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path candidate = directory / ("varnel-" + std::to_string(entropy()) + "-" +
                                                std::to_string(attempt) + suffix);
        // "x": never reuse a name that exists (another run's file).
        std::FILE* file = std::fopen(candidate.string().c_str(), "wbx");
        if (file == nullptr) {
            if (errno == EEXIST) {
                continue;
            }
            reason = std::error_code(errno, std::generic_category()).message();
            return false;
        }
        // Set before the text is written, so the destructor also removes a file whose writing
        // failed.
        FilePath = candidate.string();
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // fclose comes first in the condition so that the file is closed after a short write too;
        // its own failure counts because buffered bytes may be written only then.
        if (std::fclose(file) != 0 || !written) {
            reason = "cannot write " + FilePath;
            return false;
        }
        return true;
    }
    reason = "no free temporary file name";
    return false;
}
