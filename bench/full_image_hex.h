// The benchmarks' HEX file: the whole 5 MiB flash image of random bytes.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files/image_files.h"

// A HEX file that fills the whole image with 16-byte data records (about 330,000 lines), made once
// in the temp directory and removed at exit.
class CFullImageHexFile {
  public:
    // The first call builds the file, once even if several threads call together. Call it before
    // timing starts, since it formats about 14 MB of text.
    static const CFullImageHexFile& Get() {
        static const CFullImageHexFile file;
        return file;
    }
    ~CFullImageHexFile() {
        std::error_code ignored;
        std::filesystem::remove(Path, ignored);
    }

    std::string Path;
    std::vector<std::uint8_t> Image;  // the bytes the file describes
    std::size_t FileBytes = 0;
    // Counts every line: a 5 MiB image gives 327,680 data records, 80 address records and the end
    // record, 327,761 in all.
    std::size_t Records = 0;

  private:
    CFullImageHexFile() : Image(CImageFiles::kFlashImageSize) {
        std::mt19937 generator(20240611);
        for (auto& b : Image) {
            b = static_cast<std::uint8_t>(generator());
        }
        Path = (std::filesystem::temp_directory_path() /
                ("varnel-bench-image-" + std::to_string(std::random_device{}()) + ".hex"))
                   .string();
        std::FILE* file = std::fopen(Path.c_str(), "wb");
        if (file == nullptr) {
            // Without a file, FileBytes and Records stay 0, though Image is already filled.
            return;
        }
        std::string text;
        // A data record takes 44 characters, so 327,680 of them need about 14.4 million; reserving
        // 15 MiB avoids regrowth.
        text.reserve(15 * 1024 * 1024);
        char line[64];
        for (std::uint32_t offset = 0; offset < Image.size(); offset += 16) {
            const std::uint32_t address = CImageFiles::kFlashImageBase + offset;
            if (offset % 0x10000 == 0) {
                const unsigned upper = address >> 16;
                // Byte count 2 and type 4 join the checksum: an upper half of 0x9D00 sums to 0xA3
                // and gives 5D.
                const unsigned sum = 2 + 4 + (upper >> 8) + (upper & 0xFF);
                std::snprintf(line, sizeof line, ":02000004%04X%02X\n", upper,
                              (0x100 - sum) & 0xFF);
                text += line;
                ++Records;
            }
            // The record's address comes from offset, not address, which relies on kFlashImageBase
            // being a multiple of 0x10000.
            unsigned sum = 16 + ((offset >> 8) & 0xFF) + (offset & 0xFF);
            std::snprintf(line, sizeof line, ":10%04X00", offset & 0xFFFF);
            text += line;
            for (std::uint32_t i = 0; i < 16; ++i) {
                const std::uint8_t b = Image[offset + i];
                sum += b;
                std::snprintf(line, sizeof line, "%02X", b);
                text += line;
            }
            // The outer mask turns 0x100 into 00 when the sum's low byte is zero.
            std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
            text += line;
            ++Records;
        }
        text += ":00000001FF\n";
        ++Records;
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        FileBytes = text.size();
    }
};
