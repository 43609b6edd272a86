/*
 * Loads a file into a string after checking its type and size, turning each failure into a reason
 * the caller can print.
 */
#include "bundle/small_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

std::optional<std::string> ReadSmallFile(const std::string& path, std::uintmax_t largest,
                                         std::string& reason) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        reason = error ? error.message() : std::string("not a regular file");
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // The limit is inclusive: with largest 4096, a file of 4096 bytes is read and one of 4097 is
    // refused.
    if (error || size > largest) {
        reason = error ? error.message() : "larger than " + std::to_string(largest) + " bytes";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // The test is on in, which fails if the file could not be opened; an empty file sets the fail
    // bit on text alone and comes back as an empty string.
    if (!in) {
        reason = "cannot be read";
        return std::nullopt;
    }
    return text.str();
}
