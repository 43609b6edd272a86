// The simulator's two decoders (the device's side of the line) fed arbitrary bytes: every frame
// they hand over keeps within its bounds, and one called valid holds its CRC.
#include <cstdint>
#include <cstdlib>

#include "sim/framing.h"

namespace {

void Check(const CDecodedFrame& frame) {
    if (frame.Payload.size() > CBootloaderFrameDecoder::kReceiveBuffer ||
        frame.Wire.size() > 2 * CBootloaderFrameDecoder::kReceiveBuffer + 2) {
        std::abort();
    }
    if (frame.CrcValid && EncodeRawFrame(frame.Payload).size() != frame.Payload.size() + 2) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CBootloaderFrameDecoder bootloader;
    CRawFrameCollector raw;
    for (std::size_t i = 0; i < size; ++i) {
        if (const auto frame = bootloader.Feed(data[i])) {
            Check(*frame);
            if (frame->CrcValid) {
                // Encoded again, the payload decodes to itself.
                CBootloaderFrameDecoder again;
                std::optional<CDecodedFrame> back;
                for (std::uint8_t byte : EncodeBootloaderFrame(frame->Payload)) {
                    back = again.Feed(byte);
                }
                if (!back || !back->CrcValid || back->Payload != frame->Payload) {
                    std::abort();
                }
            }
        }
        if (const auto frame = raw.Feed(data[i])) {
            Check(*frame);
            if (frame->CrcValid && frame->Wire.size() != frame->Payload.size() + 2) {
                std::abort();
            }
        }
    }
    return 0;
}
