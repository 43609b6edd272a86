// The bundle reader fed arbitrary files (zip archives more or less like a bundle): a bundle is
// opened or refused with its fault and reason, never read past a buffer; an opened one gives
// member files of exactly the sizes its manifest names, in a folder that goes with the bundle.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "base/log.h"
#include "bundle/bundle.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool HoldsBytes(const std::string& path, std::uint64_t size) {
    std::error_code error;
    return std::filesystem::file_size(path, error) == size && !error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CNullTraceSink quiet;
    SetTraceSink(&quiet);
    const std::string path = WriteScratchFile("input.varnel", data, size);
    std::string folder;
    {
        const CBundleOpening opening = OpenBundle(path, CBundleTrust{{}, std::nullopt});
        if (!opening.IsOpen()) {
            if (opening.Fault == EBundleFault::None || opening.Reason.empty()) {
                std::abort();  // a refusal always says what and why
            }
            return 0;
        }
        const CBundle& bundle = *opening.Bundle;
        const CBundleManifest& manifest = bundle.GetManifest();
        if (!HoldsBytes(bundle.GetHexPath(), manifest.Hex.Size) ||
            bundle.GetAlgoPath().has_value() != manifest.Algo.has_value() ||
            (manifest.Algo && !HoldsBytes(*bundle.GetAlgoPath(), manifest.Algo->Size)) ||
            (manifest.Data && !HoldsBytes(*bundle.GetDataPath(), manifest.Data->Size))) {
            std::abort();
        }
        folder = std::filesystem::path(bundle.GetHexPath()).parent_path().string();
    }
    if (std::filesystem::exists(folder)) {
        std::abort();  // the members' folder outlived the bundle
    }
    return 0;
}
