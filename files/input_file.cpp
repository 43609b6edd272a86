#include "files/input_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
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
