// The HEX loader, the record reader and the flash image CRC fed arbitrary files: a file is loaded
// or refused, never read past a buffer; a loaded file programs only records that add up, ending
// with its end-of-file record, in blocks that fit the frame, and its span lies inside the flash
// image. The same file packed into long records (the size taken from its first byte) programs
// the same way: whole records that add up, in blocks that fit the frame, the end-of-file record
// last.
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/engine_fixture.h"

namespace {

// The records of one pass: whole, adding up, the end-of-file record last.
void CheckPassRecords(CImageFiles& files) {
    files.RewindRecords();
    std::uint8_t record[CImageFiles::kRecordRoom];
    bool ended = false;
    while (const std::uint16_t bytes = files.ReadNextRecord(record)) {
        std::uint8_t sum = 0;
        for (std::uint16_t i = 0; i < bytes; ++i) {
            sum = static_cast<std::uint8_t>(sum + record[i]);
        }
        if (ended || bytes != record[0] + 5u || sum != 0) {
            std::abort();
        }
        ended = IsEndOfFileRecord(record, bytes);
    }
    if (!ended) {
        std::abort();
    }
}

// One programming pass: every block fits the frame buffer, and the pass ends.
void CheckProgrammingPass(CEngineFixture& fixture) {
    bool more = fixture.Engine.SendCommand(PROGRAM_FLASH, EStepFrame::First);
    for (int blocks = 0; more; ++blocks) {
        if (fixture.Probe.TxPacketLen() > CUpdater::kBufferSize || blocks > 1000000) {
            std::abort();
        }
        more = fixture.Engine.SendCommand(PROGRAM_FLASH, EStepFrame::Next);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CEngineFixture fixture;
    CUpdater& engine = fixture.Engine;
    engine.SetRecordPacking(0);
    const CLoadResult result = engine.LoadHexFile_FW(WriteScratchFile("input.hex", data, size));
    if (!result.IsLoaded()) {
        if (result.Describe().empty() || engine.IsMcuFileLoaded()) {
            std::abort();  // a refusal always says why, and leaves nothing loaded
        }
        return 0;
    }
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    CImageFiles& files = fixture.Probe.Files();
    files.GetImageCrc(start, length, crc);
    if (length == 0 || start < CImageFiles::kFlashImageBase ||
        start + length > CImageFiles::kFlashImageBase + CImageFiles::kFlashImageSize) {
        std::abort();
    }
    // What programming reads: whole records whose bytes add up, the end-of-file record last.
    files.RewindHexFile();
    std::uint8_t record[496];
    bool ended = false;
    while (const std::uint16_t bytes = files.ReadNextHexRecord(record, 995)) {
        std::uint8_t sum = 0;
        for (std::uint16_t i = 0; i < bytes; ++i) {
            sum = static_cast<std::uint8_t>(sum + record[i]);
        }
        if (ended || bytes != record[0] + 5u || sum != 0) {
            std::abort();
        }
        ended = IsEndOfFileRecord(record, bytes);
    }
    if (!ended) {
        std::abort();
    }
    CheckProgrammingPass(fixture);
    // The record reader with small capacities never writes past them.
    files.RewindHexFile();
    std::uint8_t small[8];
    for (std::int32_t capacity = 2; capacity <= 8; ++capacity) {
        if (files.ReadNextHexRecord(small, capacity) > (capacity - 2) / 2) {
            std::abort();
        }
    }
    // Packed: the same file, records of 4 to 255 data bytes.
    engine.SetRecordPacking(4u + data[0] % 252u);
    if (!engine.LoadHexFile_FW(WriteScratchFile("input.hex", data, size)).IsLoaded()) {
        std::abort();  // the same file loads the same way
    }
    CheckPassRecords(files);
    CheckProgrammingPass(fixture);
    fixture.Notifier.Clear();
    return 0;
}
