// Opening a firmware bundle as a flash does before it starts: a full 5 MiB image's HEX file and
// 1 MiB of FPGA files (two 512 KiB VME files), signed, every check made (signature and trusted
// key, each member's size and SHA-256 into the private folder, the HEX loader's checks and the
// image's span and CRC). Goal: under 0.2 s.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "base/log.h"
#include "bench/full_image_hex.h"
#include "bundle/bundle.h"
#include "bundle/bundle_writer.h"

namespace {

namespace fs = std::filesystem;

// The bundle and its trusted key, made once in a folder of the temp directory.
class CBenchBundle {
  public:
    static const CBenchBundle& Get() {
        static const CBenchBundle bundle;
        return bundle;
    }
    ~CBenchBundle() {
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }

    std::string Path;
    CBundleTrust Trust{{}, std::nullopt};
    std::string Error;

  private:
    CBenchBundle() {
        Folder = (fs::temp_directory_path() /
                  ("varnel-bench-bundle-" + std::to_string(std::random_device{}())))
                     .string();
        fs::create_directories(Folder);
        CBundleContents contents;
        contents.HexPath = CFullImageHexFile::Get().Path;
        contents.AlgoPath = WriteRandomFile("algo.vme", 512 * 1024, 1);
        contents.DataPath = WriteRandomFile("data.vme", 512 * 1024, 2);
        contents.Version = "1.0.0";
        Path = Folder + "/bench.varnel";
        std::string reason;
        const std::optional<CSigningKey> key = GenerateSigningKey("bench", reason);
        const std::string keyPath = Folder + "/bench.pub";
        if (!key) {
            Error = reason;
            return;
        }
        if (std::FILE* file = std::fopen(keyPath.c_str(), "wb")) {
            const std::string text = FormatPublicKey(key->Public);
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        Trust.KeyFiles = {keyPath};
        CNullTraceSink silent;
        CTraceSink* previous = SetTraceSink(&silent);
        if (const auto failed = CreateBundle(contents, Path)) {
            Error = *failed;
        } else if (const auto signFailed = SignBundle(Path, *key)) {
            Error = *signFailed;
        }
        SetTraceSink(previous);
    }

    std::string WriteRandomFile(const std::string& name, std::size_t size, unsigned seed) const {
        std::mt19937 generator(seed);
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(generator());
        }
        const std::string path = Folder + "/" + name;
        if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
        return path;
    }

    std::string Folder;
};

void BM_OpenSignedBundle(benchmark::State& state) {
    const CBenchBundle& bundle = CBenchBundle::Get();
    if (!bundle.Error.empty()) {
        state.SkipWithError(bundle.Error.c_str());
        return;
    }
    for (auto _ : state) {
        const CBundleOpening opening = OpenBundle(bundle.Path, bundle.Trust);
        if (!opening.IsOpen() || !opening.Bundle->IsSigned()) {
            state.SkipWithError(opening.Reason.c_str());
            return;
        }
        benchmark::DoNotOptimize(opening.Bundle->GetHexPath().data());
    }
    std::error_code ignored;
    state.counters["bundle_bytes"] = static_cast<double>(fs::file_size(bundle.Path, ignored));
    state.counters["member_bytes"] =
        static_cast<double>(CFullImageHexFile::Get().FileBytes + 2 * 512 * 1024);
}
BENCHMARK(BM_OpenSignedBundle)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
