// The response handler: what the engine does with each valid frame from the device.
#include <algorithm>

#include "base/log.h"
#include "engine/updater.h"

void CUpdater::HandleResponse() {
    switch (RxData[0]) {
        case READ_BOOT_INFO:
            Log("[HandleResponse] <-- READ_BOOT_INFO\n");
            Post(EEngineEvent::Response, READ_BOOT_INFO, &RxData[1], 2);
            break;

        case ERASE_FLASH:
            Log("[HandleResponse] <-- ERASE_FLASH\n");
            Post(EEngineEvent::Response, ERASE_FLASH, &RxData[1], 2);
            break;

        case PROGRAM_FLASH: {
            Log("[HandleResponse] <-- PROGRAM_FLASH\n");
            if (Frame.UnansweredCommand() == PROGRAM_FLASH) {
                // The step has already been reported as failed: a late answer must not restart
                // the chain behind the front end's back.
                Log("[HandleResponse] PROGRAM_FLASH answer after the step failed, ignored\n");
                break;
            }
            if (!SendCommand(PROGRAM_FLASH, EStepFrame::Next)) {
                Post(EEngineEvent::Response, PROGRAM_FLASH, &RxData[1], 2);
            }
            break;
        }

        case READ_CRC: {
            Log("[HandleResponse] <-- READ_CRC\n");
            const auto rx = static_cast<std::uint16_t>(RxData[1] + 256 * RxData[2]);
            // Command byte, two CRC bytes and the frame's own CRC: anything shorter holds no CRC.
            const bool holdsCrc = RxFrameLength >= 5;
            if (HandleCrcPartAnswer(rx, holdsCrc)) {
                break;
            }
            CImageSpanCrc image;
            Files.GetImageCrc(image.Start, image.Length, image.Crc);
            const std::uint16_t calc = image.Crc;
            if (holdsCrc && rx == calc) {
                Log("[HandleResponse] READ_CRC OK rx=0x%x calc=0x%x\n", rx, calc);
                CrcVerified = 1;
                ProtocolMode = PROTOCOL_MODE_FPGA;
                Post(EEngineEvent::Response, READ_CRC, &CrcVerified, 1);
            } else {
                Log("[HandleResponse] READ_CRC KO rx=0x%x calc=0x%x\n", rx, calc);
                CrcVerified = 0;
                Post(EEngineEvent::ErrorAnswer, READ_CRC, &CrcVerified, 1);
            }
            break;
        }

        case COMPLETE_DATA_FPGA:
            Log("[HandleResponse] <-- COMPLETE_DATA_FPGA\n");
            Post(EEngineEvent::Response, COMPLETE_DATA_FPGA, &RxData[1], 2);
            break;

        case REQUEST_DATA_FPGA: {
            Log("[HandleResponse] <-- REQUEST_DATA_FPGA\n");
            if (RxFrameLength < kRequestFrameLength) {
                // Too short to name an offset, a stream and a count: answering it would serve
                // the fields of the request before it.
                Log("[HandleResponse] REQUEST_DATA_FPGA of %d bytes, not answered\n",
                    static_cast<int>(RxFrameLength));
                Post(EEngineEvent::ErrorAnswer, REQUEST_DATA_FPGA, &RxData[1], 2);
                break;
            }
            MemData_ReqFpga();
            if (!RequestProgresses()) {
                Log("[HandleResponse] REQUEST_DATA_FPGA %d requests without progress, not "
                    "answered\n",
                    static_cast<int>(NoProgressRequests));
                Post(EEngineEvent::FpgaRequestsStalled, REQUEST_DATA_FPGA);
                break;
            }
            if (SendCommand(REQUEST_DATA_FPGA, EStepFrame::Next)) {
                Post(EEngineEvent::Response, REQUEST_DATA_FPGA, &RxData[1], 2);
            } else {
                Post(EEngineEvent::ErrorAnswer, REQUEST_DATA_FPGA, &RxData[1], 2);
            }
            break;
        }

        case ERROR_DATA_FPGA:
            Log("[HandleResponse] <-- ERROR_DATA_FPGA\n");
            Post(EEngineEvent::ErrorAnswer, ERROR_DATA_FPGA, &RxData[6], 1);
            break;

        default:
            break;
    }
}

bool CUpdater::HandleCrcPartAnswer(std::uint16_t rx, bool holdsCrc) {
    enum class EVerdict { NotInParts, NextPart, AllMatch, Differs, Ignored };
    // The comparison's state is the builder's too: it is read and moved on under the frame's
    // lock.
    const EVerdict verdict = Frame.Change([&](CFrameWork& work) {
        CCrcParts& crc = work.Crc;
        if (crc.Comparison != ECrcComparison::InParts) {
            return EVerdict::NotInParts;
        }
        if (crc.Part >= crc.Parts.size() || Frame.UnansweredCommand() == READ_CRC) {
            Log("[HandleResponse] READ_CRC answer after the comparison ended, ignored\n");
            return EVerdict::Ignored;
        }
        const CImageSpanCrc part = crc.Parts[crc.Part];
        const bool match = holdsCrc && rx == part.Crc;
        Log("[HandleResponse] READ_CRC part %d of %d (0x%x, %u bytes) %s rx=0x%x calc=0x%x\n",
            static_cast<int>(crc.Part + 1), static_cast<int>(crc.Parts.size()), part.Start,
            part.Length, match ? "OK" : "KO", rx, part.Crc);
        // Every part before this one matched: an answer with one of their CRCs is most likely a
        // late copy (the device answered a retransmission too), not this part's answer.
        const auto partIndex = static_cast<std::ptrdiff_t>(crc.Part);
        const bool earlierPartsCrc =
            holdsCrc &&
            std::any_of(crc.Parts.begin(), crc.Parts.begin() + partIndex,
                        [rx](const CImageSpanCrc& earlier) { return earlier.Crc == rx; });
        if (match) {
            ++crc.Part;
            crc.LateCopySeen = false;
            return crc.Part < crc.Parts.size() ? EVerdict::NextPart : EVerdict::AllMatch;
        }
        if (earlierPartsCrc && !crc.LateCopySeen) {
            // Once a part: a device whose flash there holds what an earlier part holds answers
            // the same again after the retransmission, and differs.
            crc.LateCopySeen = true;
            AnswerIsLateCopy = true;
            Log("[HandleResponse] READ_CRC taken for a late copy, part %d still awaited\n",
                static_cast<int>(crc.Part + 1));
            return EVerdict::Ignored;
        }
        crc.Part = crc.Parts.size();
        return EVerdict::Differs;
    });
    switch (verdict) {
        case EVerdict::NotInParts:
            return false;
        case EVerdict::NextPart:
            if (SendCommand(READ_CRC, EStepFrame::Next)) {
                return true;
            }
            CrcVerified = 0;  // nothing could be asked: nothing was shown to match
            Post(EEngineEvent::ErrorAnswer, READ_CRC, &CrcVerified, 1);
            return true;
        case EVerdict::AllMatch:
            CrcVerified = 1;
            ProtocolMode = PROTOCOL_MODE_FPGA;
            Post(EEngineEvent::Response, READ_CRC, &CrcVerified, 1);
            return true;
        case EVerdict::Differs:
            CrcVerified = 0;
            Post(EEngineEvent::ErrorAnswer, READ_CRC, &CrcVerified, 1);
            return true;
        case EVerdict::Ignored:
            break;
    }
    return true;
}

bool CUpdater::RequestProgresses() {
    const char type = static_cast<char>(RxData[5]);
    if (type != FILE_ALGO_FPGA && type != FILE_DATA_FPGA) {
        return true;  // a stray stream type is handled as one
    }
    const std::uint32_t offset = RxData[1] | (RxData[2] << 8) | (RxData[3] << 16) |
                                 (static_cast<std::uint32_t>(RxData[4]) << 24);
    const auto size = static_cast<std::uint32_t>(
        std::max(0, type == FILE_ALGO_FPGA ? Files.GetAlgoSize() : Files.GetDataSize()));
    const bool repeated = type == LastRequestType && offset == LastRequestOffset;
    if (repeated) {
        // The device asked again (its answer came late, or twice): what comes after a chunk may
        // answer an earlier one, so the exchanges' times tell nothing of an adapter any more.
        AnswerTiming.StopTiming();
    }
    if (repeated || offset >= size) {
        NoProgressRequests = std::min(NoProgressRequests + 1, kNoProgressLimit + 1);
    } else {
        NoProgressRequests = 0;
    }
    LastRequestType = type;
    LastRequestOffset = offset;
    return NoProgressRequests <= kNoProgressLimit;
}

void CUpdater::MemData_ReqFpga() {
    const char type = static_cast<char>(RxData[5]);
    const std::uint32_t offset = RxData[1] | (RxData[2] << 8) | (RxData[3] << 16) |
                                 (static_cast<std::uint32_t>(RxData[4]) << 24);
    const std::uint32_t count = RxData[6] | (RxData[7] << 8);
    // The builder reads the request, whichever thread builds the answer.
    Frame.Change([&](CFrameWork& work) {
        CDataRequest& request = work.Request;
        if (type == FILE_ALGO_FPGA) {
            request.Index_algo = offset;
            request.Ndreq_algo = count;
            request.StreamType = FILE_ALGO_FPGA;
            Log("[MemData_ReqFpga] FILE_ALGO_FPGA Index_algo 0x%06x Ndreq_algo %d\n", offset,
                static_cast<int>(count));
        } else if (type == FILE_DATA_FPGA) {
            request.Index_data = offset;
            request.Ndreq_data = count;
            request.StreamType = FILE_DATA_FPGA;
            Log("[MemData_ReqFpga] FILE_DATA_FPGA Index_data 0x%06x Ndreq_data %d\n", offset,
                static_cast<int>(count));
        } else {
            Log("[MemData_ReqFpga] Error Stream 0x%x\n", RxData[5]);
        }
    });
}
