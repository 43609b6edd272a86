#include "cli/input_files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

std::optional<std::string> CheckInputFile(const std::string& path, std::uintmax_t largest) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        return error.message();
    }
    if (fs::is_directory(status)) {
        return std::make_error_code(std::errc::is_a_directory).message();
    }
    // A FIFO or a device would block the open or the reads, or change between the reads.
    if (!fs::is_regular_file(status)) {
        return std::string("not a regular file");
    }
    if (const std::uintmax_t size = fs::file_size(path, error); !error && size > largest) {
        return "file too large: " + std::to_string(size) + " bytes, at most " +
               std::to_string(largest) + " can be served";
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::error_code(errno, std::generic_category()).message();
    }
    const int first = std::fgetc(file);
    const bool readError = std::ferror(file) != 0;
    const int readErrno = errno;
    std::fclose(file);
    if (readError) {
        return std::error_code(readErrno, std::generic_category()).message();
    }
    if (first == EOF) {
        return std::string("file is empty");
    }
    return std::nullopt;
}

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
        FilePath = candidate.string();
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (std::fclose(file) != 0 || !written) {
            reason = "cannot write " + FilePath;
            return false;
        }
        return true;
    }
    reason = "no free temporary file name";
    return false;
}
