// Shared pieces of the fuzz targets: a scratch directory that lives as long as the process, and
// the engine with a recording notifier and a file chooser that hands out one path.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// A directory made once per process; each target writes its fixed files there.
inline const std::string& ScratchDirectory() {
    static const std::string directory = [] {
        char pattern[] = "/tmp/varnel-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) {
            std::abort();
        }
        return std::string(made);
    }();
    return directory;
}

inline std::string WriteScratchFile(const std::string& name, const std::uint8_t* data,
                                    std::size_t size) {
    const std::string path = ScratchDirectory() + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        std::abort();
    }
    std::fclose(file);
    return path;
}

inline std::string WriteScratchFile(const std::string& name,
                                    const std::vector<std::uint8_t>& bytes) {
    return WriteScratchFile(name, bytes.data(), bytes.size());
}

// The bytes of a VME file the targets serve from: every byte tells its own offset.
inline std::vector<std::uint8_t> PatternFile(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 131 + seed) ^ (i >> 8));
    }
    return bytes;
}
