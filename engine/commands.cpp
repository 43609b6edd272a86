// The command builder: lays out each host payload in TxData, encodes it into TxPacket and hands it
// to the worker (COutgoingFrame publishes its transmission count), to go out as its command's row
// of kCommandTable says.
#include <algorithm>

#include "base/crc16.h"
#include "base/log.h"
#include "engine/updater.h"

namespace {

// The file's records go eleven a block, as they always have; packed records fill each frame.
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

// Whether a payload of length bytes whose escaped size is escaped goes in a frame of `room` bytes
// once framed: SOH, the escaped payload and CRC, EOT. The CRC is computed only when its worst case
// (both bytes escaped) would not fit.
bool FitsFramed(const std::uint8_t* payload, std::size_t length, std::size_t escaped,
                std::size_t room) {
    constexpr std::size_t kDelimiters = 2;
    if (length + 2 > room || escaped + kDelimiters + 4 > room) {
        if (length + 2 > room || escaped + kDelimiters + 2 > room) {
            return false;
        }
        const std::uint16_t crc = Crc16(payload, static_cast<std::uint32_t>(length));
        const std::uint8_t crcBytes[2] = {static_cast<std::uint8_t>(crc & 0xFF),
                                          static_cast<std::uint8_t>(crc >> 8)};
        return escaped + EscapedSize(crcBytes, 2) + kDelimiters <= room;
    }
    return true;
}

}  // namespace

// Packs records after the command byte: up to eleven of the file's own, or as many packed records
// as fit. A record that would not fit in TxData or, escaped, in TxPacket is held back and opens
// the next block. False when the first record yields nothing (the end of the pass).
bool CUpdater::PackProgramFlash(CFrameWork& work, std::uint32_t& payloadLength) {
    std::array<std::uint8_t, CFrameWork::kHeldRecordSize> record{};
    static_assert(CFrameWork::kHeldRecordSize >= CImageFiles::kRecordRoom);
    const int mostRecords =
        Files.PacksRecords() ? static_cast<int>(work.TxData.size()) : kRecordsPerBlock;
    std::uint32_t length = 1;
    std::size_t escaped = EscapedSize(work.TxData.data(), 1);

    for (int i = 0; i < mostRecords; ++i) {
        std::uint16_t n = 0;
        if (i == 0 && work.HeldRecordLen > 0) {
            n = work.HeldRecordLen;
            std::copy_n(work.HeldRecord.begin(), n, record.begin());
            work.HeldRecordLen = 0;
        } else {
            n = Files.ReadNextRecord(record.data());
        }
        if (n == 0) {
            if (i == 0) {
                return false;
            }
            if (Files.PacksRecords()) {
                break;  // the end of the packed records
            }
            continue;  // a read that yields nothing adds nothing
        }
        const std::size_t recordEscaped = EscapedSize(record.data(), n);
        bool fits = length + n + 2 <= work.TxData.size();
        if (fits) {
            std::copy_n(record.begin(), n, work.TxData.begin() + length);
            fits = FitsFramed(work.TxData.data(), length + n, escaped + recordEscaped,
                              work.TxPacket.size());
        }
        if (!fits) {
            std::copy_n(record.begin(), n, work.HeldRecord.begin());
            work.HeldRecordLen = n;
            break;
        }
        length += n;
        escaped += recordEscaped;
        if (n > kHexRecordTypeIndex && record[kHexRecordTypeIndex] == kHexDataRecord) {
            work.Program.LargestRecordData = std::max(work.Program.LargestRecordData, record[0]);
        }
    }
    payloadLength = length;
    ++work.Program.Frames;
    return true;
}

CProgramFigures CUpdater::GetProgramFigures() const {
    return Frame.Read([](const CFrameWork& work) { return work.Program; });
}

void CUpdater::SetCrcComparison(ECrcComparison comparison) {
    Frame.Change([comparison](CFrameWork& work) { work.Crc.Comparison = comparison; });
}

bool CUpdater::SendCommand(std::uint8_t command, EStepFrame frame) {
    const CCommandRow* row = CommandRowOf(command);
    if (row == nullptr) {
        return false;
    }
    // A step's first frame goes out as its row says; the frames the engine builds within the
    // step keep the time-out of the frame before them.
    const CTransmitPolicy policy = frame == EStepFrame::First
                                       ? CTransmitPolicy{row->Transmissions, row->TimeoutMs}
                                       : CTransmitPolicy{row->NextTransmissions, 0};
    return Queue(command, frame, policy);
}

bool CUpdater::Queue(std::uint8_t command, EStepFrame frame, CTransmitPolicy policy) {
    const CCommandRow* row = CommandRowOf(command);
    if (row == nullptr) {
        return false;
    }
    std::uint32_t streamEnd = 0;
    const bool queued = Frame.Build(
        [&](CFrameWork& work) { return BuildFrame(work, *row, frame, policy, streamEnd); });
    if (queued && !OnWorkerThread()) {
        Link.Wake();  // the worker sends what it builds itself in the same step, unwoken
    }
    // Posted once the frame's lock is released: a front end may call back in.
    if (streamEnd != 0) {
        Post(EEngineEvent::StreamEnd, streamEnd);
    }
    return queued;
}

std::optional<CFrameSending> CUpdater::BuildFrame(CFrameWork& work, const CCommandRow& row,
                                                  EStepFrame frame, CTransmitPolicy policy,
                                                  std::uint32_t& streamEnd) {
    // Nothing of the frame in hand (its command, its bytes, its count, its failure) changes until
    // the new frame is built: a frame that cannot be built leaves the engine as it was.
    const std::uint8_t command = row.Code;
    std::uint32_t length = 0;
    std::uint16_t transmissions = policy.Transmissions;

    // With no HEX file to program after it (the last one was refused), an erase would leave the
    // device without firmware.
    if (command == ERASE_FLASH && !Files.IsHexOpen()) {
        Log("[SendCommand] --> ERASE_FLASH ERROR NO HEX FILE !!!\n");
        return std::nullopt;
    }
    ProtocolMode = row.Mode;
    work.TxData[0] = command;

    switch (command) {
        case READ_BOOT_INFO:
        case ERASE_FLASH:
        case RUN_APPLICATION:
            length = 1;
            break;

        case PROGRAM_FLASH:
            if (frame == EStepFrame::First) {
                work.HeldRecordLen = 0;
                work.Program = CProgramFigures();
                work.Program.Packed = Files.PacksRecords();
                if (!Files.RewindRecords()) {
                    return std::nullopt;
                }
            }
            if (!PackProgramFlash(work, length)) {
                if (frame == EStepFrame::Next) {
                    Log("[SendCommand] --> PROGRAM_FLASH records %s, up to %u data bytes, in %u "
                        "frames\n",
                        work.Program.Packed ? "packed" : "as in the file",
                        static_cast<unsigned>(work.Program.LargestRecordData),
                        static_cast<unsigned>(work.Program.Frames));
                }
                return std::nullopt;
            }
            break;

        case READ_CRC: {
            CImageSpanCrc span;
            CCrcParts& crc = work.Crc;
            if (crc.Comparison == ECrcComparison::InParts) {
                if (frame == EStepFrame::First) {
                    crc.Parts = Files.GetImagePartCrcs();
                    crc.Part = 0;
                    crc.LateCopySeen = false;
                }
                if (crc.Part >= crc.Parts.size()) {
                    return std::nullopt;
                }
                span = crc.Parts[crc.Part];
            } else {
                Files.GetImageCrc(span.Start, span.Length, span.Crc);
            }
            PutU32(&work.TxData[1], span.Start);
            PutU32(&work.TxData[5], span.Length);
            work.TxData[9] = static_cast<std::uint8_t>(span.Crc & 0xFF);
            work.TxData[10] = static_cast<std::uint8_t>(span.Crc >> 8);
            length = 11;
            break;
        }

        case REQUEST_DATA_FPGA: {
            const CDataRequest& request = work.Request;
            if (VmeFilesLoaded.load() == 0) {
                Log("[SendCommand] --> REQUEST_DATA_FPGA ERROR NO VME DATA !!!\n");
                return std::nullopt;
            }
            if (request.StreamType != FILE_ALGO_FPGA && request.StreamType != FILE_DATA_FPGA) {
                // No valid request has named a file yet: there is nothing to serve.
                Log("[SendCommand] --> REQUEST_DATA_FPGA ERROR NO VALID STREAM TYPE !!!\n");
                return std::nullopt;
            }
            if (frame == EStepFrame::First) {
                Files.ReopenVmeFiles();
            }
            const char type = request.StreamType;
            const bool algo = type == FILE_ALGO_FPGA;
            const std::uint32_t offset = algo ? request.Index_algo : request.Index_data;
            const std::uint32_t requested = algo ? request.Ndreq_algo : request.Ndreq_data;
            // One answer carries at most 990 data bytes; a larger request is served in part and
            // the device asks again from where the answer ended.
            const auto served =
                static_cast<std::uint16_t>(std::min<std::uint32_t>(requested, kMaxFpgaChunk));
            PutU32(&work.TxData[1], offset);
            work.TxData[5] = static_cast<std::uint8_t>(type);
            const std::uint16_t n =
                Files.GetNextHexRecord_vme(&work.TxData[6], type, offset, served);
            if (algo) {
                Log("[SendCommand] --> REQUEST_DATA_FPGA '%c' Index_algo 0x%06x Ndreq_algo %d "
                    "HexRecLen %d\n",
                    type, offset, static_cast<int>(requested), n);
            } else {
                Log("[SendCommand] --> REQUEST_DATA_FPGA '%c' Index_data 0x%06x Ndreq_data %d "
                    "HexRecLen %d\n",
                    type, offset, static_cast<int>(requested), n);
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
            break;
        }

        case PROGRAM_DATA_FPGA: {
            const auto algoSize = static_cast<std::uint32_t>(Files.GetAlgoSize());
            PutU32(&work.TxData[1], algoSize);
            work.TxData[5] = static_cast<std::uint8_t>(FILE_ALGO_FPGA);
            length = 6;
            Log("[SendCommand] --> (DEBUG) PROGRAM_DATA_FPGA cod.%d HexTotalData_FPGA_algo "
                "0x%06x\n",
                PROGRAM_DATA_FPGA, algoSize);
            break;
        }

        default:
            return std::nullopt;
    }

    if (!EncodeFrame(work, length)) {
        streamEnd = 0;
        return std::nullopt;
    }
    // RUN_APPLICATION goes out framed; the started application speaks raw frames.
    ProtocolMode = row.ModeAfter;
    CFrameSending sending;
    sending.Command = command;
    sending.Transmissions = transmissions;
    sending.TimeoutMs = policy.TimeoutMs != 0 ? policy.TimeoutMs : work.TxTimeoutMs;
    sending.AwaitsAnswer = row.ModeAfter == PROTOCOL_MODE_BOOTLOADER;
    return sending;
}

void CUpdater::GetProgress(std::uint32_t& current, std::uint32_t& total) const {
    current = 0;
    total = 0;
    const CCommandRow* row = CommandRowOf(Frame.GetLastSentCommand());
    switch (row != nullptr ? row->ProgressUnit : EProgressUnit::None) {
        case EProgressUnit::Records:
            current = static_cast<std::uint32_t>(Files.GetHexRecordsRead());
            total = static_cast<std::uint32_t>(Files.GetRecordsToSend());
            break;
        case EProgressUnit::Transmissions:
            // Signed difference: -1 while all three transmissions are still to come.
            current =
                static_cast<std::uint32_t>(static_cast<std::int32_t>(kFollowUpTransmissions) -
                                           static_cast<std::int32_t>(Frame.TransmissionsLeft()));
            total = kFollowUpTransmissions;
            break;
        case EProgressUnit::Bytes:
            if (Files.GetLastVmeType() == FILE_ALGO_FPGA) {
                current = static_cast<std::uint32_t>(Files.GetAlgoBytesServed());
                total = static_cast<std::uint32_t>(Files.GetAlgoSize());
            } else if (Files.GetLastVmeType() == FILE_DATA_FPGA) {
                current = static_cast<std::uint32_t>(Files.GetDataBytesServed());
                total = static_cast<std::uint32_t>(Files.GetDataSize());
            }
            break;
        case EProgressUnit::None:
            break;
    }
}
