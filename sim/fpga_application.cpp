/*
 * Plays the device side of the file transfer as a state machine driven by Start, Tick and OnFrame.
 * Start sets a delay, and the Tick that ends it sends the first request. After that one request is
 * pending at a time: OnFrame has AcceptAnswer check the reply, then IssueNext asks for the
 * following chunk, while Tick repeats the request or gives up when its deadline passes. The data
 * stream runs first, then the algo stream, and Finish reports the result and leaves the streaming
 * phase. Faults set in the configuration are worked in as requests are issued and sent.
 */
#include "sim/fpga_application.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::size_t kRequestHeader = 8;  // 'D', offset (4), type, count (2)

// Reads little-endian, so 10 02 00 00 gives 0x210. The caller must ensure four bytes from at;
// OnFrame's length test does this for AcceptAnswer.
std::uint32_t ReadU32(const std::vector<std::uint8_t>& p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
           (static_cast<std::uint32_t>(p[at + 2]) << 16) |
           (static_cast<std::uint32_t>(p[at + 3]) << 24);
}

}  // namespace

const char* FpgaPhaseName(EFpgaPhase phase) {
    switch (phase) {
        case EFpgaPhase::NotStarted:
            return "not started";
        case EFpgaPhase::Starting:
            return "starting";
        case EFpgaPhase::Streaming:
            return "streaming";
        case EFpgaPhase::Complete:
            return "complete";
        case EFpgaPhase::Error:
            return "error";
        case EFpgaPhase::Idle:
            return "idle";
    }
    return "?";
}

// The configuration is held by reference, so it must outlive this object.
CFpgaApplication::CFpgaApplication(const CDeviceConfig& config, Sender send)
    : Configuration(config), Send(std::move(send)) {}

void CFpgaApplication::Start(SimClock::time_point now) {
    if (!Configuration.PullFpgaFiles) {
        FpgaState.Phase = EFpgaPhase::Idle;
        return;
    }
    FpgaState.Phase = EFpgaPhase::Starting;
    StartAt = now + std::chrono::milliseconds(Configuration.AppStartDelayMs);
}

// An empty result means that the passing of time alone changes nothing in the current phase.
std::optional<SimClock::time_point> CFpgaApplication::NextDeadline() const {
    switch (FpgaState.Phase) {
        case EFpgaPhase::Starting:
            return StartAt;
        case EFpgaPhase::Streaming:
            return Deadline;
        default:
            return std::nullopt;
    }
}

bool CFpgaApplication::Tick(SimClock::time_point now) {
    if (FpgaState.Phase == EFpgaPhase::Starting && now >= StartAt) {
        // The phase must change before IssueNext, because a configured error can make IssueNext
        // call Finish, whose final phase would otherwise be overwritten.
        FpgaState.Phase = EFpgaPhase::Streaming;
        IssueNext(now);
        return false;
    }
    if (FpgaState.Phase != EFpgaPhase::Streaming || now < Deadline) {
        return false;
    }
    if (Pending.UnknownType) {
        IssueNext(now);  // an unanswered request of an unknown type is simply dropped
    } else if (RetriesLeft > 0) {
        // The same Pending request goes out again and DistinctRequests stays put. With
        // RequestRetries at 3, a request is sent at most four times before the exchange ends in an
        // error.
        --RetriesLeft;
        ++FpgaState.ReRequests;
        SendRequest(now, true);
    } else {
        Finish(kFpgaErrorNoAnswer);
    }
    return true;
}

void CFpgaApplication::IssueNext(SimClock::time_point now) {
    // AfterAnswers 0 ends the exchange before any request is sent.
    if (Configuration.FpgaError &&
        FpgaState.AnswersAccepted >= Configuration.FpgaError->AfterAnswers) {
        Finish(Configuration.FpgaError->Code);
        return;
    }
    CRequest request;
    request.Offset = NextOffset;
    request.Type = Stream;
    request.Count = std::max<std::uint16_t>(1, Configuration.ChunkSize);
    // DistinctRequests still holds the number of requests issued earlier, so AtRequest counts from
    // 0. An unknown type takes precedence over an oversize count set for the same request.
    if (Configuration.UnknownTypeRequest &&
        Configuration.UnknownTypeRequest->AtRequest == DistinctRequests) {
        request.Type = Configuration.UnknownTypeRequest->StreamType;
        // NextOffset is not moved by such a request, so the next one asks for the chunk that was
        // due here.
        request.UnknownType = true;
    } else if (Configuration.OversizeRequest &&
               Configuration.OversizeRequest->AtRequest == DistinctRequests) {
        request.Count = Configuration.OversizeRequest->Count;
    }
    ++DistinctRequests;
    Pending = request;
    RetriesLeft = Configuration.RequestRetries;
    SendRequest(now, false);
}

void CFpgaApplication::SendRequest(SimClock::time_point now, bool repeat) {
    const std::uint32_t offset = Pending.Offset;
    std::vector<std::uint8_t> payload = {kRequestDataFpga,
                                         static_cast<std::uint8_t>(offset),
                                         static_cast<std::uint8_t>(offset >> 8),
                                         static_cast<std::uint8_t>(offset >> 16),
                                         static_cast<std::uint8_t>(offset >> 24),
                                         Pending.Type,
                                         static_cast<std::uint8_t>(Pending.Count),
                                         static_cast<std::uint8_t>(Pending.Count >> 8)};
    const auto& cut = Configuration.ShortRequest;
    // IssueNext has already counted this request, hence the + 1. Only the first sending is cut, to
    // no less than one byte; a repeat goes out whole.
    if (!repeat && cut && cut->AtRequest + 1 == DistinctRequests && cut->Count < payload.size()) {
        payload.resize(std::max<std::size_t>(1, cut->Count));
    }
    Send(std::move(payload));
    ++FpgaState.RequestsSent;
    Deadline = now + std::chrono::milliseconds(Configuration.RequestTimeoutMs);
}

// Code 0 means success. The phase is set before Send, so a sender that looks at Status sees the
// final state.
void CFpgaApplication::Finish(std::uint8_t errorCode) {
    if (errorCode == 0) {
        FpgaState.Phase = EFpgaPhase::Complete;
        Send({kCompleteDataFpga, 0, 0, 0, 0, 0, 0, 0});
    } else {
        FpgaState.Phase = EFpgaPhase::Error;
        FpgaState.ErrorCode = errorCode;
        Send({kErrorDataFpga, 0, 0, 0, 0, 0, errorCode, 0});
    }
}

std::vector<std::uint8_t>& CFpgaApplication::Received(std::uint8_t type) {
    return type == kStreamAlgo ? FpgaState.AlgoReceived : FpgaState.DataReceived;
}

const std::optional<std::vector<std::uint8_t>>& CFpgaApplication::Expected(
    std::uint8_t type) const {
    return type == kStreamAlgo ? Configuration.AlgoFile : Configuration.DataFile;
}

void CFpgaApplication::OnFrame(const std::vector<std::uint8_t>& payload, SimClock::time_point now) {
    if (FpgaState.Phase != EFpgaPhase::Streaming || payload.size() < kRequestHeader ||
        payload[0] != kRequestDataFpga) {
        ++FpgaState.StrayFrames;
        return;
    }
    // While this request is pending, a frame with a full request header is stored as its answer
    // without checking offset, type or count.
    if (Pending.UnknownType) {
        FpgaState.UnknownTypeAnswers.push_back(payload);
        IssueNext(now);
        return;
    }
    if (AcceptAnswer(payload, now)) {
        IssueNext(now);
    }
}

// Checks one answer against the pending request and the file; returns true when the next request
// is due, false when the answer was ignored or ended the exchange.
bool CFpgaApplication::AcceptAnswer(const std::vector<std::uint8_t>& payload,
                                    SimClock::time_point /*now*/) {
    const std::uint32_t offset = ReadU32(payload, 1);
    const std::uint8_t type = payload[5];
    const std::size_t declared = payload[6] | (payload[7] << 8);
    const std::size_t n = payload.size() - kRequestHeader;
    const bool forPending = offset == Pending.Offset && type == Pending.Type;
    // When a request was repeated and the host answered both copies, the second answer arrives
    // with the next request already pending. It must be caught here, or the test below would end
    // the exchange. Pending and Deadline stay as they are.
    if (!forPending && LastAccepted && offset == LastAccepted->Offset &&
        type == LastAccepted->Type) {
        ++FpgaState.StaleAnswers;  // a late copy of an answer already taken
        return false;
    }
    // The count field must equal the bytes really carried, and fewer than requested is allowed;
    // the end-of-stream test below decides what that means.
    if (!forPending || declared != n || n > Pending.Count) {
        Finish(kFpgaErrorWrongChunk);
        return false;
    }

    std::vector<std::uint8_t>& received = Received(type);
    if (received.size() < offset + n) {
        received.resize(offset + n);
    }
    std::copy(payload.begin() + kRequestHeader, payload.end(), received.begin() + offset);

    // A short answer ends the stream, except for a request beyond what an answer can carry: the
    // host may serve part of it, or nothing, and the next ordinary request continues from there.
    const auto& expected = Expected(type);
    // With a Count of 256 that an answer can carry, a 600-byte file arrives as 256, 256 and 88
    // bytes, and the 88 ends it. A 512-byte file needs a third, empty answer.
    const bool endOfStream = n < Pending.Count && Pending.Count <= kMaxAnswerData;
    // Without a configured file the content is not compared and any length is taken as the end.
    if (expected) {
        const bool inFile = offset + n <= expected->size();
        const bool same =
            inFile && std::equal(payload.begin() + kRequestHeader, payload.end(),
                                 expected->begin() + static_cast<std::ptrdiff_t>(offset));
        // A short answer must also stop exactly at the end of the file, so one cut off in the
        // middle is a mismatch even if its bytes are right.
        if (!same || (endOfStream && offset + n != expected->size())) {
            Finish(kFpgaErrorDataMismatch);
            return false;
        }
    }

    ++FpgaState.AnswersAccepted;
    // Saved before IssueNext overwrites Pending, so that a late copy can be recognised.
    LastAccepted = Pending;
    NextOffset = offset + static_cast<std::uint32_t>(n);
    if (endOfStream) {
        if (type == kStreamAlgo) {
            Finish(0);
            return false;
        }
        // Offsets restart at 0 for the algo file; the type keeps a late data answer apart from the
        // new request.
        Stream = kStreamAlgo;
        NextOffset = 0;
    }
    return true;
}
