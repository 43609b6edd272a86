// The command builder: lays out each host payload in TxData, encodes it into TxPacket and hands it
// to the worker by publishing its transmission count.
#include <algorithm>

#include "base/log.h"
#include "engine/updater.h"

namespace {

constexpr std::int32_t kHexLineCapacity = 995;
constexpr int kRecordsPerBlock = 11;

void PutU32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::size_t EscapedSize(const std::uint8_t* bytes, std::size_t count) {
    std::size_t size = count;
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] == SOH || bytes[i] == EOT || bytes[i] == DLE) {
            ++size;
        }
    }
    return size;
}

}  // namespace

// Packs up to eleven HEX records after the command byte. A record that would not fit in TxData or,
// escaped, in TxPacket is held back and opens the next block. False when the first record yields
// nothing (the end of the file).
bool CUpdater::PackProgramFlash(std::uint32_t& payloadLength) {
    // SOH + escaped payload + escaped CRC (at most 4) + EOT must fit in TxPacket.
    constexpr std::size_t kFramingReserve = 1 + 4 + 1;
    std::array<std::uint8_t, 512> record{};
    std::uint32_t length = 1;
    std::size_t escaped = EscapedSize(TxData.data(), 1);

    for (int i = 0; i < kRecordsPerBlock; ++i) {
        std::uint16_t n = 0;
        if (i == 0 && HeldRecordLen > 0) {
            n = HeldRecordLen;
            std::copy_n(HeldRecord.begin(), n, record.begin());
            HeldRecordLen = 0;
        } else {
            n = Files.ReadNextHexRecord(record.data(), kHexLineCapacity);
        }
        if (n == 0) {
            if (i == 0) {
                return false;
            }
            continue;  // a read that yields nothing adds nothing
        }
        const std::size_t recordEscaped = EscapedSize(record.data(), n);
        const bool fits = length + n + 2 <= TxData.size() &&
                          escaped + recordEscaped + kFramingReserve <= TxPacket.size();
        if (!fits) {
            std::copy_n(record.begin(), n, HeldRecord.begin());
            HeldRecordLen = n;
            break;
        }
        std::copy_n(record.begin(), n, TxData.begin() + length);
        length += n;
        escaped += recordEscaped;
    }
    payloadLength = length;
    return true;
}

void CUpdater::SetCrcComparison(ECrcComparison comparison) {
    std::lock_guard<std::mutex> guard(TxLock);
    CrcComparison = comparison;
}

bool CUpdater::SendCommand(std::uint8_t command, std::uint16_t retries, std::uint16_t timeoutMs,
                           EStepFrame frame) {
    // Notifications are posted once the lock is released: a front end may call back in.
    std::uint32_t streamEnd = 0;
    const bool queued = BuildAndQueue(command, retries, timeoutMs, frame, streamEnd);
    if (streamEnd != 0) {
        Post(EEngineEvent::Response, streamEnd);
    }
    return queued;
}

bool CUpdater::BuildAndQueue(std::uint8_t command, std::uint16_t retries, std::uint16_t timeoutMs,
                             EStepFrame frame, std::uint32_t& streamEnd) {
    std::lock_guard<std::mutex> guard(TxLock);
    // Nothing of the record that names the frame in hand (LastSentCommand, FailedCommand, the
    // packet and its length) changes until the new frame is built: a frame that cannot be built
    // leaves the engine as it was.
    std::uint32_t length = 0;
    std::uint16_t transmissions = retries;
    std::uint16_t timeout = timeoutMs;

    switch (command) {
        case ERASE_FLASH:
            // With no HEX file to program after it (the last one was refused), an erase would
            // leave the device without firmware.
            if (!Files.IsHexOpen()) {
                Log("[SendCommand] --> ERASE_FLASH ERROR NO HEX FILE !!!\n");
                return false;
            }
            [[fallthrough]];
        case READ_BOOT_INFO:
            ProtocolMode = PROTOCOL_MODE_BOOTLOADER;
            TxData[0] = command;
            length = 1;
            break;

        case PROGRAM_FLASH:
            ProtocolMode = PROTOCOL_MODE_BOOTLOADER;
            TxData[0] = PROGRAM_FLASH;
            if (frame == EStepFrame::First) {
                HeldRecordLen = 0;
                if (!Files.RewindHexFile()) {
                    return false;
                }
            }
            if (!PackProgramFlash(length)) {
                return false;
            }
            break;

        case READ_CRC: {
            ProtocolMode = PROTOCOL_MODE_BOOTLOADER;
            TxData[0] = READ_CRC;
            std::uint32_t start = 0;
            std::uint32_t spanLength = 0;
            std::uint16_t crc = 0;
            if (CrcComparison == ECrcComparison::InParts) {
                if (frame == EStepFrame::First) {
                    CrcParts = Files.GetImagePartCrcs();
                    CrcPart = 0;
                    CrcPartLateCopySeen = false;
                    CrcPartRetries = retries;
                }
                if (CrcPart >= CrcParts.size()) {
                    return false;
                }
                start = CrcParts[CrcPart].Start;
                spanLength = CrcParts[CrcPart].Length;
                crc = CrcParts[CrcPart].Crc;
            } else {
                Files.GetImageCrc(start, spanLength, crc);
            }
            PutU32(&TxData[1], start);
            PutU32(&TxData[5], spanLength);
            TxData[9] = static_cast<std::uint8_t>(crc & 0xFF);
            TxData[10] = static_cast<std::uint8_t>(crc >> 8);
            length = 11;
            break;
        }

        case RUN_APPLICATION:
            ProtocolMode = PROTOCOL_MODE_BOOTLOADER;
            TxData[0] = RUN_APPLICATION;
            length = 1;
            transmissions = StepPolicyOf(RUN_APPLICATION).Transmissions;
            timeout = StepPolicyOf(RUN_APPLICATION).TimeoutMs;
            break;

        case REQUEST_DATA_FPGA: {
            ProtocolMode = PROTOCOL_MODE_FPGA;
            if (VmeFilesLoaded.load() == 0) {
                Log("[SendCommand] --> REQUEST_DATA_FPGA ERROR NO VME DATA !!!\n");
                return false;
            }
            if (StreamType != FILE_ALGO_FPGA && StreamType != FILE_DATA_FPGA) {
                // No valid request has named a file yet: there is nothing to serve.
                Log("[SendCommand] --> REQUEST_DATA_FPGA ERROR NO VALID STREAM TYPE !!!\n");
                return false;
            }
            TxData[0] = REQUEST_DATA_FPGA;
            if (frame == EStepFrame::First) {
                Files.ReopenVmeFiles();
            }
            const bool algo = StreamType == FILE_ALGO_FPGA;
            const std::uint32_t offset = algo ? Index_algo : Index_data;
            const std::uint32_t requested = algo ? Ndreq_algo : Ndreq_data;
            // One answer carries at most 990 data bytes; a larger request is served in part and
            // the device asks again from where the answer ended.
            const auto served =
                static_cast<std::uint16_t>(std::min<std::uint32_t>(requested, kMaxFpgaChunk));
            PutU32(&TxData[1], offset);
            TxData[5] = static_cast<std::uint8_t>(StreamType);
            const std::uint16_t n =
                Files.GetNextHexRecord_vme(&TxData[6], StreamType, offset, served);
            if (algo) {
                Log("[SendCommand] --> REQUEST_DATA_FPGA '%c' Index_algo 0x%06x Ndreq_algo %d "
                    "HexRecLen %d\n",
                    StreamType, offset, static_cast<int>(requested), n);
            } else {
                Log("[SendCommand] --> REQUEST_DATA_FPGA '%c' Index_data 0x%06x Ndreq_data %d "
                    "HexRecLen %d\n",
                    StreamType, offset, static_cast<int>(requested), n);
            }
            length = 8u + n;
            // The stream is over when a chunk comes back shorter than what could be served.
            if (n != served) {
                if (algo) {
                    Log("[SendCommand] --> EOF STREAM_ALGO_FPGA\n ");
                    streamEnd = STREAM_ALGO_COMPLETE;
                } else {
                    Log("[SendCommand] --> EOF STREAM_DATA_FPGA\n ");
                    streamEnd = STREAM_DATA_COMPLETE;
                }
            }
            transmissions = StepPolicyOf(REQUEST_DATA_FPGA).Transmissions;
            break;
        }

        case PROGRAM_DATA_FPGA: {
            ProtocolMode = PROTOCOL_MODE_FPGA;
            const auto algoSize = static_cast<std::uint32_t>(Files.GetAlgoSize());
            TxData[0] = PROGRAM_DATA_FPGA;
            PutU32(&TxData[1], algoSize);
            TxData[5] = static_cast<std::uint8_t>(FILE_ALGO_FPGA);
            length = 6;
            transmissions = StepPolicyOf(PROGRAM_DATA_FPGA).Transmissions;
            Log("[SendCommand] --> (DEBUG) PROGRAM_DATA_FPGA cod.%d HexTotalData_FPGA_algo "
                "0x%06x\n",
                PROGRAM_DATA_FPGA, algoSize);
            break;
        }

        default:
            return false;
    }

    if (!EncodeFrame(length)) {
        streamEnd = 0;
        return false;
    }
    LastSentCommand = command;
    FailedCommand = 0;
    if (command == RUN_APPLICATION) {
        // The frame goes out framed; the started application speaks raw frames.
        ProtocolMode = PROTOCOL_MODE_FPGA;
    }
    TxTimeoutMs = timeout;
    // Publishing the count hands the complete frame to the worker.
    TxRetries.store(transmissions, std::memory_order_release);
    if (!OnWorkerThread()) {
        Link.Wake();  // the worker sends what it builds itself in the same step, unwoken
    }
    return true;
}

void CUpdater::GetProgress(std::uint32_t& current, std::uint32_t& total) const {
    current = 0;
    total = 0;
    switch (LastSentCommand.load()) {
        case PROGRAM_FLASH:
            current = static_cast<std::uint32_t>(Files.GetHexRecordsRead());
            total = static_cast<std::uint32_t>(Files.GetHexLineCount());
            break;
        case READ_CRC:
            // Signed difference: -1 while all three transmissions are still to come.
            current = static_cast<std::uint32_t>(static_cast<std::int32_t>(kFollowUpTransmissions) -
                                                 static_cast<std::int32_t>(TxRetries.load()));
            total = kFollowUpTransmissions;
            break;
        case REQUEST_DATA_FPGA:
            if (Files.GetLastVmeType() == FILE_ALGO_FPGA) {
                current = static_cast<std::uint32_t>(Files.GetAlgoBytesServed());
                total = static_cast<std::uint32_t>(Files.GetAlgoSize());
            } else if (Files.GetLastVmeType() == FILE_DATA_FPGA) {
                current = static_cast<std::uint32_t>(Files.GetDataBytesServed());
                total = static_cast<std::uint32_t>(Files.GetDataSize());
            }
            break;
        default:
            break;
    }
}
