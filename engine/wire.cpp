// The bytes on the line: the encoding of an outgoing payload and the two receive decoders.
#include <algorithm>
#include <optional>

#include "base/crc16.h"
#include "base/log.h"
#include "engine/updater.h"

bool CUpdater::EncodeFrame(CFrameWork& work, std::uint32_t payloadLength) const {
    // Every caller leaves room for the CRC; a payload that would not fit is a caller's bug, and
    // it is refused rather than written past TxData.
    if (payloadLength + 2 > work.TxData.size()) {
        return false;
    }
    const std::uint16_t crc = Crc16(work.TxData.data(), payloadLength);
    work.TxData[payloadLength] = static_cast<std::uint8_t>(crc & 0xFF);
    work.TxData[payloadLength + 1] = static_cast<std::uint8_t>(crc >> 8);
    const std::uint32_t length = payloadLength + 2;

    const std::uint8_t mode = ProtocolMode.load();
    if (mode == PROTOCOL_MODE_BOOTLOADER) {
        // Worst case every byte is escaped: 2 * length + 2 must fit.
        std::size_t out = 0;
        work.TxPacket[out++] = SOH;
        for (std::uint32_t i = 0; i < length; ++i) {
            const std::uint8_t b = work.TxData[i];
            const bool escape = (b == SOH || b == EOT || b == DLE);
            if (out + (escape ? 2 : 1) + 1 > work.TxPacket.size()) {
                return false;
            }
            if (escape) {
                work.TxPacket[out++] = DLE;
            }
            work.TxPacket[out++] = b;
        }
        work.TxPacket[out++] = EOT;
        work.TxPacketLen = static_cast<std::uint16_t>(out);
        return true;
    }
    if (mode == PROTOCOL_MODE_FPGA) {
        std::copy(work.TxData.begin(), work.TxData.begin() + length, work.TxPacket.begin());
        work.TxPacketLen = static_cast<std::uint16_t>(length);
        return true;
    }
    return false;
}

void CUpdater::BuildRxFrame(const std::uint8_t* bytes, std::uint32_t count) {
    Log("[BuildRxFrame] <-- RxDataLen(%d) data:", RxDataLen);
    for (std::uint32_t i = 0; i < count && RxFrameValid == 0; ++i) {
        if (RxDataLen >= kRxWrapIndex) {
            RxDataLen = 0;
        }
        const std::uint16_t idx = RxDataLen;
        const std::uint8_t b = bytes[i];
        bool store = false;
        if (EscapePending != 0) {
            store = true;
        } else if (b == SOH) {
            RxDataLen = 0;
        } else if (b == EOT) {
            if (idx > 1) {
                const std::uint16_t calc = Crc16(RxData.data(), idx - 2u);
                const std::uint16_t sent =
                    static_cast<std::uint16_t>(RxData[idx - 2] + 256 * RxData[idx - 1]);
                if (calc == sent && idx >= 3) {
                    RxFrameValid = 1;
                    RxFrameLength = idx;
                    RxConsumed = i + 1;
                    Log(" (CRC Valid)\n");
                } else {
                    ++RxCrcErrors;
                    Log("[BuildRxFrame] (CRC error)\n");
                }
            }
        } else if (b == DLE) {
            EscapePending = 1;
        } else {
            store = true;
        }
        if (store) {
            RxData[idx] = b;
            RxDataLen = static_cast<std::uint16_t>(idx + 1);
            Log(" 0x%x", b);
            EscapePending = 0;
        }
    }
}

void CUpdater::BuildRxFrame_FPGA(const std::uint8_t* bytes, std::uint32_t count) {
    Log("[BuildRxFrame_FPGA] <-- RxDataLen_FPGA %d BuffLen %d data:", RxDataLen_FPGA,
        static_cast<int>(count));
    for (std::uint32_t i = 0; i < count && RxFrameValid == 0; ++i) {
        if (RxDataLen_FPGA >= RxData.size()) {
            // A whole buffer without a valid frame: it will never become one. Start over.
            Log("\n[BuildRxFrame_FPGA] RxDataLen_FPGA %d without a valid frame, dropped\n"
                "[BuildRxFrame_FPGA] <-- RxDataLen_FPGA 0 BuffLen %d data:",
                static_cast<int>(RxDataLen_FPGA), static_cast<int>(count - i));
            RxDataLen_FPGA = 0;
        }
        RxData[RxDataLen_FPGA] = bytes[i];
        RxDataLen_FPGA = static_cast<std::uint16_t>(RxDataLen_FPGA + 1);
        Log(" 0x%x", bytes[i]);
    }
    const std::uint16_t n = RxDataLen_FPGA;
    if (RxFrameValid != 0 || n < kMinFpgaFrameLength) {
        return;
    }
    // Raw frames carry no start marker: a damaged frame, a noise byte or half a frame may sit
    // before the frame that ends the bytes received. The longest frame of the device's (its
    // first byte one of its codes) that ends them with a valid CRC is taken, and whatever came
    // before it is dropped; failing that, the bytes as a whole, as they always were. The device's
    // codes come first because the CRC starts from zero: zero bytes before a valid frame keep it
    // valid.
    auto validFrom = [this, n](std::uint16_t start) {
        const auto length = static_cast<std::uint16_t>(n - start);
        const std::uint8_t* frame = RxData.data() + start;
        const std::uint16_t calc = Crc16(frame, length - 2u);
        const auto sent = static_cast<std::uint16_t>(frame[length - 2] + 256 * frame[length - 1]);
        return calc == sent;
    };
    std::optional<std::uint16_t> found;
    for (std::uint16_t start = 0; start + kMinFpgaFrameLength <= n && !found; ++start) {
        const std::uint8_t code = RxData[start];
        const bool deviceCode =
            code == COMPLETE_DATA_FPGA || code == REQUEST_DATA_FPGA || code == ERROR_DATA_FPGA;
        if (deviceCode && validFrom(start)) {
            found = start;
        }
    }
    if (!found && validFrom(0)) {
        found = 0;
    }
    if (found) {
        const std::uint16_t start = *found;
        const auto length = static_cast<std::uint16_t>(n - start);
        if (start > 0) {
            Log(" (%d bytes before the frame dropped)", static_cast<int>(start));
            std::copy(RxData.begin() + start, RxData.begin() + n, RxData.begin());
        }
        RxFrameValid = 1;
        RxFrameLength = length;
        RxDataLen_FPGA = 0;
        Log(" CRC Valid\n");
        return;
    }
    Log(" CRC error\n");
}
