// Fixtures for the firmware file tests: a temp directory, Intel HEX lines, and a model of the flash
// image that the tests compute their expected span and CRC from.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/crc16.h"
#include "files/image_files.h"

constexpr std::uint8_t kData = 0;
constexpr std::uint8_t kEndOfFile = 1;
constexpr std::uint8_t kSegmentAddress = 2;
constexpr std::uint8_t kLinearAddress = 4;

// The bytes of one record: count, address, type, data, checksum.
inline std::vector<std::uint8_t> RecordBytes(std::uint8_t type, std::uint16_t address,
                                             const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(data.size() + 5);
    bytes.push_back(static_cast<std::uint8_t>(data.size()));
    bytes.push_back(static_cast<std::uint8_t>(address >> 8));
    bytes.push_back(static_cast<std::uint8_t>(address & 0xFF));
    bytes.push_back(type);
    for (std::uint8_t b : data) {
        bytes.push_back(b);
    }
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    bytes.push_back(static_cast<std::uint8_t>(0x100 - sum));
    return bytes;
}

// ":" and the bytes as upper-case pairs, without a line end.
inline std::string HexText(const std::vector<std::uint8_t>& bytes) {
    std::string text = ":";
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

inline std::string DataLine(std::uint16_t address, const std::vector<std::uint8_t>& data) {
    return HexText(RecordBytes(kData, address, data)) + "\n";
}
inline std::string LinearAddressLine(std::uint16_t upper) {
    return HexText(RecordBytes(
               kLinearAddress, 0,
               {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper & 0xFF)})) +
           "\n";
}
inline std::string SegmentAddressLine(std::uint16_t segment) {
    return HexText(RecordBytes(kSegmentAddress, 0,
                               {static_cast<std::uint8_t>(segment >> 8),
                                static_cast<std::uint8_t>(segment & 0xFF)})) +
           "\n";
}
inline const std::string kEndOfFileLine = ":00000001FF\n";

inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

inline std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

// Replaces every LF by CR LF.
inline std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

class CTempDir {
  public:
    CTempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "varnel-files-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            Path = pattern;
        }
    }
    ~CTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    std::string PathOf(const std::string& name) const {
        return (std::filesystem::path(Path) / name).string();
    }
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string path = PathOf(name);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file != nullptr) {
            std::fwrite(content.data(), 1, content.size(), file);
            std::fclose(file);
        }
        return path;
    }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& content) const {
        return Write(name, std::string(content.begin(), content.end()));
    }
    const std::string& Root() const { return Path; }

  private:
    std::string Path;
};

// What the tests expect of the flash image: erased bytes, data placed at image offsets, and the
// span rule (start rounded down to four; end = highest end + its remainder modulo four).
class CImageModel {
  public:
    CImageModel() : Image(CImageFiles::kFlashImageSize, 0xFF) {}

    void Place(std::uint32_t offset, const std::vector<std::uint8_t>& data) {
        for (std::size_t i = 0; i < data.size() && offset + i < Image.size(); ++i) {
            Image[offset + i] = data[i];
        }
    }
    // The CRC over [start, start + length) given as image offsets.
    std::uint16_t CrcOver(std::uint32_t startOffset, std::uint32_t length) const {
        return Crc16(Image.data() + startOffset, length);
    }

  private:
    std::vector<std::uint8_t> Image;
};

// Open file descriptors of this process (a stream that is replaced must be closed).
inline std::size_t OpenDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}
