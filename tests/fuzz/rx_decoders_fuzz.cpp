// The engine's two receive decoders fed arbitrary bursts. The first byte picks the decoder and the
// burst size; every frame a decoder accepts must hold its CRC, and no index leaves the buffer.
#include <cstdint>
#include <cstdlib>

#include "base/crc16.h"
#include "tests/fuzz/engine_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One engine for every input, its receive side reset before each.
    static CEngineFixture fixture;
    if (size < 1) {
        return 0;
    }
    CUpdater& engine = fixture.Engine;
    CUpdaterProbe& probe = fixture.Probe;
    probe.ResetReceive();
    const bool fpgaMode = (data[0] & 1) != 0;
    const std::size_t burst = 1 + (data[0] >> 1) % CUpdater::kReadBurst;
    engine.SetProtocolMode(fpgaMode ? PROTOCOL_MODE_FPGA : PROTOCOL_MODE_BOOTLOADER);
    for (std::size_t at = 1; at < size; at += burst) {
        const std::size_t n = std::min(burst, size - at);
        const std::vector<std::uint8_t> bytes(data + at, data + at + n);
        if (fpgaMode) {
            probe.BuildRxFrame_FPGA(bytes);
        } else {
            probe.BuildRxFrame(bytes);
        }
        if (probe.RxFrameValid() != 0) {
            // What the decoder took must be a frame whose CRC holds.
            const std::uint16_t length = probe.RxFrameLength();
            if (length < 3 || length > CUpdater::kBufferSize) {
                std::abort();
            }
            const std::vector<std::uint8_t> frame = probe.RxData(length);
            const std::uint16_t crc = Crc16(frame.data(), length - 2u);
            if (frame[length - 2] != (crc & 0xFF) || frame[length - 1] != (crc >> 8)) {
                std::abort();
            }
            probe.ClearRxFrameValid();
        }
        if (probe.RxDataLen() > CUpdater::kBufferSize ||
            probe.RxDataLen_FPGA() > CUpdater::kBufferSize) {
            std::abort();
        }
    }
    return 0;
}
