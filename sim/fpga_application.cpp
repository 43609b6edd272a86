#include "sim/fpga_application.h"

#include <algorithm>
#include <utility>

namespace varnel::sim {

namespace {

constexpr std::size_t kRequestHeader = 8;  // 'D', offset (4), type, count (2)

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

CFpgaApplication::CFpgaApplication(const CDeviceConfig& config, Sender send)
    : config_(config), send_(std::move(send)) {}

void CFpgaApplication::Start(SimClock::time_point now) {
    if (!config_.PullFpgaFiles) {
        status_.Phase = EFpgaPhase::Idle;
        return;
    }
    status_.Phase = EFpgaPhase::Starting;
    startAt_ = now + std::chrono::milliseconds(config_.AppStartDelayMs);
}

std::optional<SimClock::time_point> CFpgaApplication::NextDeadline() const {
    switch (status_.Phase) {
        case EFpgaPhase::Starting:
            return startAt_;
        case EFpgaPhase::Streaming:
            return deadline_;
        default:
            return std::nullopt;
    }
}

bool CFpgaApplication::Tick(SimClock::time_point now) {
    if (status_.Phase == EFpgaPhase::Starting && now >= startAt_) {
        status_.Phase = EFpgaPhase::Streaming;
        IssueNext(now);
        return false;
    }
    if (status_.Phase != EFpgaPhase::Streaming || now < deadline_) {
        return false;
    }
    if (pending_.UnknownType) {
        IssueNext(now);  // an unanswered request of an unknown type is simply dropped
    } else if (retriesLeft_ > 0) {
        --retriesLeft_;
        ++status_.ReRequests;
        SendRequest(now);
    } else {
        Finish(kFpgaErrorNoAnswer);
    }
    return true;
}

void CFpgaApplication::IssueNext(SimClock::time_point now) {
    if (config_.FpgaError && status_.AnswersAccepted >= config_.FpgaError->AfterAnswers) {
        Finish(config_.FpgaError->Code);
        return;
    }
    CRequest request;
    request.Offset = nextOffset_;
    request.Type = stream_;
    request.Count = std::max<std::uint16_t>(1, config_.ChunkSize);
    if (config_.UnknownTypeRequest && config_.UnknownTypeRequest->AtRequest == distinctRequests_) {
        request.Type = config_.UnknownTypeRequest->StreamType;
        request.UnknownType = true;
    } else if (config_.OversizeRequest && config_.OversizeRequest->AtRequest == distinctRequests_) {
        request.Count = config_.OversizeRequest->Count;
    }
    ++distinctRequests_;
    pending_ = request;
    retriesLeft_ = config_.RequestRetries;
    SendRequest(now);
}

void CFpgaApplication::SendRequest(SimClock::time_point now) {
    const std::uint32_t offset = pending_.Offset;
    send_({kRequestDataFpga, static_cast<std::uint8_t>(offset),
           static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset >> 16),
           static_cast<std::uint8_t>(offset >> 24), pending_.Type,
           static_cast<std::uint8_t>(pending_.Count),
           static_cast<std::uint8_t>(pending_.Count >> 8)});
    ++status_.RequestsSent;
    deadline_ = now + std::chrono::milliseconds(config_.RequestTimeoutMs);
}

void CFpgaApplication::Finish(std::uint8_t errorCode) {
    if (errorCode == 0) {
        status_.Phase = EFpgaPhase::Complete;
        send_({kCompleteDataFpga, 0, 0, 0, 0, 0, 0, 0});
    } else {
        status_.Phase = EFpgaPhase::Error;
        status_.ErrorCode = errorCode;
        send_({kErrorDataFpga, 0, 0, 0, 0, 0, errorCode, 0});
    }
}

std::vector<std::uint8_t>& CFpgaApplication::Received(std::uint8_t type) {
    return type == kStreamAlgo ? status_.AlgoReceived : status_.DataReceived;
}

const std::optional<std::vector<std::uint8_t>>& CFpgaApplication::Expected(
    std::uint8_t type) const {
    return type == kStreamAlgo ? config_.AlgoFile : config_.DataFile;
}

void CFpgaApplication::OnFrame(const std::vector<std::uint8_t>& payload, SimClock::time_point now) {
    if (status_.Phase != EFpgaPhase::Streaming || payload.size() < kRequestHeader ||
        payload[0] != kRequestDataFpga) {
        ++status_.StrayFrames;
        return;
    }
    if (pending_.UnknownType) {
        status_.UnknownTypeAnswers.push_back(payload);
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
    const bool forPending = offset == pending_.Offset && type == pending_.Type;
    if (!forPending && lastAccepted_ && offset == lastAccepted_->Offset &&
        type == lastAccepted_->Type) {
        ++status_.StaleAnswers;  // a late copy of an answer already taken
        return false;
    }
    if (!forPending || declared != n || n > pending_.Count) {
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
    const bool endOfStream = n < pending_.Count && pending_.Count <= kMaxAnswerData;
    if (expected) {
        const bool inFile = offset + n <= expected->size();
        const bool same =
            inFile && std::equal(payload.begin() + kRequestHeader, payload.end(),
                                 expected->begin() + static_cast<std::ptrdiff_t>(offset));
        if (!same || (endOfStream && offset + n != expected->size())) {
            Finish(kFpgaErrorDataMismatch);
            return false;
        }
    }

    ++status_.AnswersAccepted;
    lastAccepted_ = pending_;
    nextOffset_ = offset + static_cast<std::uint32_t>(n);
    if (endOfStream) {
        if (type == kStreamAlgo) {
            Finish(0);
            return false;
        }
        stream_ = kStreamAlgo;
        nextOffset_ = 0;
    }
    return true;
}

}  // namespace varnel::sim
