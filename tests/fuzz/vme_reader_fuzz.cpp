// The VME chunk reader fed arbitrary requests (stream type, offset, count): every chunk is the
// file's own bytes at that offset, never longer than asked, never past the file.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/log.h"
#include "files/image_files.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const std::vector<std::uint8_t> kAlgo = PatternFile(3000, 1);
const std::vector<std::uint8_t> kData = PatternFile(70000, 2);  // past 16-bit offsets

struct CFixture {
    CFixture() {
        SetTraceSink(&Quiet);
        Files.LoadHexFile_vme('a', WriteScratchFile("algo.vme", kAlgo));
        Files.LoadHexFile_vme('d', WriteScratchFile("data.vme", kData));
    }
    CNullTraceSink Quiet;
    CImageFiles Files;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CFixture fixture;
    // The reader writes the chunk's length in two bytes, then the chunk.
    static std::vector<std::uint8_t> out(2 + 0x10000 + 16);
    constexpr std::size_t kRequest = 7;  // type, offset (4), count (2)
    if (size > 0 && (data[0] & 1) != 0) {
        fixture.Files.ReopenVmeFiles();
    }
    for (std::size_t at = 1; at + kRequest <= size; at += kRequest) {
        const char type = static_cast<char>(data[at]);
        const std::uint32_t offset = data[at + 1] | (data[at + 2] << 8) | (data[at + 3] << 16) |
                                     (static_cast<std::uint32_t>(data[at + 4]) << 24);
        const auto count = static_cast<std::uint16_t>(data[at + 5] | (data[at + 6] << 8));
        const std::size_t end = 2u + count;
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(end),
                  out.begin() + static_cast<std::ptrdiff_t>(end + 16), 0xEE);
        const std::uint16_t n = fixture.Files.GetNextHexRecord_vme(out.data(), type, offset, count);
        if (n > count) {
            std::abort();
        }
        if ((out[0] | (out[1] << 8)) != n) {
            std::abort();  // the length written is the length read
        }
        for (std::size_t i = end; i < end + 16; ++i) {
            if (out[i] != 0xEE) {
                std::abort();  // written past what was asked
            }
        }
        const std::vector<std::uint8_t>* file = type == 'a'   ? &kAlgo
                                                : type == 'd' ? &kData
                                                              : nullptr;
        if (file == nullptr) {
            if (n != 0) {
                std::abort();
            }
            continue;
        }
        if (n > 0 && (offset >= file->size() || offset + n > file->size())) {
            std::abort();
        }
        for (std::uint16_t i = 0; i < n; ++i) {
            if (out[2 + i] != (*file)[offset + i]) {
                std::abort();
            }
        }
    }
    return 0;
}
