// Small firmware fixtures for the engine tests: Intel HEX lines and files in a temp directory.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

inline std::vector<std::uint8_t> HexRecordBytes(std::uint8_t type, std::uint16_t address,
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

inline std::string HexLine(const std::vector<std::uint8_t>& recordBytes) {
    std::string line = ":";
    char pair[3];
    for (std::uint8_t b : recordBytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line + "\n";
}

class CTempDir {
  public:
    CTempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "varnel-test-XXXXXX").string();
        Path = mkdtemp(pattern.data());
    }
    ~CTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string path = (std::filesystem::path(Path) / name).string();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
        return path;
    }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& content) const {
        return Write(name, std::string(content.begin(), content.end()));
    }

  private:
    std::string Path;
};
