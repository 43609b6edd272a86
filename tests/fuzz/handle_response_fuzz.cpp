// The response handler fed valid frames with arbitrary payloads, in either protocol mode, with a
// HEX file and both VME files loaded: whatever the device says, every frame built in answer fits
// its buffers and every answer to a data request carries the file's own bytes.
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/engine_fixture.h"

namespace {

const std::vector<std::uint8_t> kAlgo = PatternFile(3000, 1);
const std::vector<std::uint8_t> kData = PatternFile(2000, 2);

// A HEX file of 40 records of 16 bytes at 0x9D000000.
std::string HexText() {
    std::string text = ":020000041D00DD\n";
    for (int record = 0; record < 40; ++record) {
        std::uint8_t sum = 0;
        char line[64];
        const int address = record * 16;
        std::snprintf(line, sizeof line, ":10%04X00", address);
        std::string out = line;
        sum = static_cast<std::uint8_t>(0x10 + (address >> 8) + (address & 0xFF));
        for (int i = 0; i < 16; ++i) {
            const auto byte = static_cast<std::uint8_t>(record * 16 + i);
            std::snprintf(line, sizeof line, "%02X", byte);
            out += line;
            sum = static_cast<std::uint8_t>(sum + byte);
        }
        std::snprintf(line, sizeof line, "%02X\n", static_cast<std::uint8_t>(-sum));
        text += out + line;
    }
    return text + ":00000001FF\n";
}

// The engine with the HEX file and both VME files loaded.
struct CFixture : CEngineFixture {
    CFixture() {
        const std::string hex = HexText();
        if (!Engine.LoadHexFile_FW(WriteScratchFile(
                "fw.hex", reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()))) {
            std::abort();
        }
        Engine.LoadHexFile_FPGA('a', WriteScratchFile("algo.vme", kAlgo));
        Engine.LoadHexFile_FPGA('d', WriteScratchFile("data.vme", kData));
        Engine.SetVmeFilesLoaded(1);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CFixture fixture;
    if (size < 2 || size - 1 > CUpdater::kBufferSize - 2) {
        return 0;
    }
    CUpdaterProbe& probe = fixture.Probe;
    fixture.Engine.SetProtocolMode((data[0] & 1) != 0 ? PROTOCOL_MODE_FPGA
                                                      : PROTOCOL_MODE_BOOTLOADER);
    if ((data[0] & 2) != 0) {
        fixture.Engine.SendCommand(PROGRAM_FLASH);  // a programming pass under way
    }
    probe.ClearTxRetries();
    const std::vector<std::uint8_t> payload(data + 1, data + size);
    probe.Deliver(payload);

    if (probe.TxPacketLen() > CUpdater::kBufferSize) {
        std::abort();
    }
    if (payload[0] == REQUEST_DATA_FPGA && probe.TxRetries() != 0) {
        // The answer serves the file's bytes at the offset it names, never more than 990.
        const std::vector<std::uint8_t> header = probe.TxPayload(8);
        const std::uint32_t offset = header[1] | (header[2] << 8) | (header[3] << 16) |
                                     (static_cast<std::uint32_t>(header[4]) << 24);
        const std::size_t n = header[6] | (header[7] << 8);
        const std::vector<std::uint8_t>& file = header[5] == 'a' ? kAlgo : kData;
        if (n > CUpdater::kMaxFpgaChunk || (n > 0 && offset + n > file.size())) {
            std::abort();
        }
        const std::vector<std::uint8_t> answer = probe.TxPayload(8 + n);
        for (std::size_t i = 0; i < n; ++i) {
            if (answer[8 + i] != file[offset + i]) {
                std::abort();
            }
        }
    }
    fixture.Notifier.Clear();
    return 0;
}
