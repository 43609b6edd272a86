/*
 * Gives each object a randomly numbered directory under the system's temporary path, fills it on
 * construction with one HEX image and two binary files, and removes it on destruction. The byte
 * generators are static and deterministic, so a test can produce the same content again to
 * configure a device or compare results.
 */
#include "tests/cli/cli_files.h"

#include <filesystem>
#include <fstream>
#include <random>

#include "sim/sample_firmware_text.h"

namespace {

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The shifted term changes every 128 bytes, so the pattern does not simply repeat after
        // 256.
        bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) ^ (i >> 7));
    }
    return bytes;
}

}  // namespace

CCliFiles::CCliFiles() {
    std::random_device entropy;
    Directory =
        (std::filesystem::temp_directory_path() / ("varnel-cli-test-" + std::to_string(entropy())))
            .string();
    std::filesystem::create_directories(Directory);
    Write("good.hex", MakeIntelHex(kImageAddress, ImageBytes()));
    Write("algo.vme", AlgoBytes());
    Write("data.vme", DataBytes());
}

CCliFiles::~CCliFiles() {
    // With an error_code, a failed removal cannot throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(Directory, ignored);
}

std::string CCliFiles::Write(const std::string& name, const std::string& content) const {
    const std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string CCliFiles::Write(const std::string& name,
                             const std::vector<std::uint8_t>& content) const {
    return Write(name, std::string(content.begin(), content.end()));
}

std::vector<std::uint8_t> CCliFiles::ImageBytes() {
    return SampleFirmwareBytes(kImageSize);
}

std::vector<std::uint8_t> CCliFiles::AlgoBytes() {
    return Pattern(700, 0x3C);
}

std::vector<std::uint8_t> CCliFiles::DataBytes() {
    return Pattern(2500, 0xA5);
}
