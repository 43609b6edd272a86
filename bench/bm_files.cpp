// The firmware files: loading a full 5 MiB image's HEX file (the holder's check, and the engine's
// load as "Load MCU File" does it), the flash image CRC, the programming reader, CRC-16.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/crc16.h"
#include "base/log.h"
#include "bench/full_image_hex.h"
#include "engine/updater.h"
#include "files/image_files.h"

namespace {

// A holder with the full image's HEX file loaded (its load line kept out of the output).
class CLoadedHolder {
  public:
    CLoadedHolder() {
        CNullTraceSink silent;
        CTraceSink* previous = SetTraceSink(&silent);
        Loaded = Files.LoadHexFile(CFullImageHexFile::Get().Path).IsLoaded();
        SetTraceSink(previous);
    }
    CImageFiles Files;
    bool Loaded = false;
};

// Loads the full image's file with `load` on every iteration, the load lines kept out of the
// output.
template <typename Load>
void MeasureLoads(benchmark::State& state, Load load) {
    CNullTraceSink silent;
    CTraceSink* previous = SetTraceSink(&silent);
    for (auto _ : state) {
        if (!load().IsLoaded()) {
            state.SkipWithError("the HEX file was refused");
            break;
        }
    }
    SetTraceSink(previous);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(CFullImageHexFile::Get().FileBytes));
}

// The holder's load: line count and the check of every line.
void BM_LoadHexFile_Full(benchmark::State& state) {
    CImageFiles files;
    const std::string& path = CFullImageHexFile::Get().Path;
    MeasureLoads(state, [&files, &path] { return files.LoadHexFile(path); });
}
BENCHMARK(BM_LoadHexFile_Full)->Unit(benchmark::kMillisecond);

// What "Load MCU File" costs the user: the engine's load, which also looks for flash data.
void BM_LoadHexFile_FW_Full(benchmark::State& state) {
    CUpdater engine;
    const std::string& path = CFullImageHexFile::Get().Path;
    MeasureLoads(state, [&engine, &path] { return engine.LoadHexFile_FW(path); });
}
BENCHMARK(BM_LoadHexFile_FW_Full)->Unit(benchmark::kMillisecond);

void BM_GetImageCrc_Full(benchmark::State& state) {
    const CFullImageHexFile& source = CFullImageHexFile::Get();
    CLoadedHolder holder;
    if (!holder.Loaded) {
        state.SkipWithError("the HEX file could not be loaded");
        return;
    }
    const std::uint16_t expected =
        Crc16(source.Image.data(), static_cast<std::uint32_t>(source.Image.size()));
    for (auto _ : state) {
        std::uint32_t start = 0;
        std::uint32_t length = 0;
        std::uint16_t crc = 0;
        holder.Files.GetImageCrc(start, length, crc);
        benchmark::DoNotOptimize(crc);
        if (crc != expected || length != CImageFiles::kFlashImageSize) {
            state.SkipWithError("wrong image CRC");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(source.FileBytes));
    state.counters["lines"] = static_cast<double>(source.Records);
}
BENCHMARK(BM_GetImageCrc_Full)->Unit(benchmark::kMillisecond);

// One programming pass over the full image's file: rewind, then every record.
void BM_ReadNextHexRecord(benchmark::State& state) {
    const CFullImageHexFile& source = CFullImageHexFile::Get();
    CLoadedHolder holder;
    if (!holder.Loaded) {
        state.SkipWithError("the HEX file could not be loaded");
        return;
    }
    std::vector<std::uint8_t> record(496);
    for (auto _ : state) {
        holder.Files.RewindHexFile();
        std::size_t records = 0;
        while (holder.Files.ReadNextHexRecord(record.data(), 995) != 0) {
            ++records;
        }
        benchmark::DoNotOptimize(records);
        if (records != source.Records) {
            state.SkipWithError("wrong record count");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(source.FileBytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(source.Records));
}
BENCHMARK(BM_ReadNextHexRecord)->Unit(benchmark::kMillisecond);

void BM_Crc16(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
    std::mt19937 generator(7);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(generator());
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crc16(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(1024)->Arg(CImageFiles::kFlashImageSize);

}  // namespace
