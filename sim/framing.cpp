#include "sim/framing.h"

#include <utility>

#include "sim/crc16_bitwise.h"

namespace varnel::sim {

namespace {

bool NeedsEscape(std::uint8_t byte) {
    return byte == kSoh || byte == kEot || byte == kDle;
}

bool CrcMatches(const Bytes& body) {
    if (body.size() < 3) {
        return false;
    }
    const std::size_t n = body.size() - 2;
    const std::uint16_t carried = static_cast<std::uint16_t>(body[n] | (body[n + 1] << 8));
    return Crc16Bitwise(body.data(), n) == carried;
}

}  // namespace

std::uint16_t PayloadCrc(const Bytes& payload) {
    return Crc16Bitwise(payload.data(), payload.size());
}

Bytes EncodeBootloaderFrame(const Bytes& payload, std::uint16_t crc) {
    Bytes body = payload;
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    Bytes wire;
    wire.reserve(2 * body.size() + 2);
    wire.push_back(kSoh);
    for (std::uint8_t byte : body) {
        if (NeedsEscape(byte)) {
            wire.push_back(kDle);
        }
        wire.push_back(byte);
    }
    wire.push_back(kEot);
    return wire;
}

Bytes EncodeRawFrame(const Bytes& payload, std::uint16_t crc) {
    Bytes wire = payload;
    wire.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    wire.push_back(static_cast<std::uint8_t>(crc >> 8));
    return wire;
}

void CBootloaderFrameDecoder::Reset() {
    inFrame_ = false;
    escapePending_ = false;
    wire_.clear();
    body_.clear();
}

std::optional<CDecodedFrame> CBootloaderFrameDecoder::Feed(std::uint8_t byte) {
    if (!inFrame_) {
        if (byte == kSoh) {
            inFrame_ = true;
            escapePending_ = false;
            wire_.assign(1, kSoh);
            body_.clear();
        }
        return std::nullopt;  // noise between frames
    }
    wire_.push_back(byte);
    if (escapePending_) {
        escapePending_ = false;
        body_.push_back(byte);
    } else if (byte == kSoh) {
        wire_.assign(1, kSoh);
        body_.clear();
    } else if (byte == kDle) {
        escapePending_ = true;
    } else if (byte == kEot) {
        CDecodedFrame frame;
        frame.CrcValid = CrcMatches(body_);
        if (body_.size() >= 2) {
            frame.Payload.assign(body_.begin(), body_.end() - 2);
        }
        frame.Wire = std::move(wire_);
        Reset();
        return frame;
    } else {
        body_.push_back(byte);
    }
    if (body_.size() > kMaxBody) {
        CDecodedFrame frame;
        frame.Wire = std::move(wire_);
        frame.Payload = std::move(body_);
        Reset();
        return frame;
    }
    return std::nullopt;
}

CDecodedFrame CRawFrameCollector::Take(std::size_t length) {
    CDecodedFrame frame;
    frame.Wire.assign(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(length));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(length));
    frame.CrcValid = CrcMatches(frame.Wire);
    frame.Payload.assign(frame.Wire.begin(), frame.Wire.end() - 2);
    return frame;
}

std::optional<CDecodedFrame> CRawFrameCollector::Feed(std::uint8_t byte) {
    bytes_.push_back(byte);
    if (bytes_.size() < kMinFrame) {
        return std::nullopt;
    }
    constexpr std::uint8_t kDataAnswer = 0x44;
    if (bytes_[0] == kDataAnswer) {
        const std::size_t dataLength = bytes_[6] | (bytes_[7] << 8);
        const std::size_t frameLength = 8 + dataLength + 2;
        if (bytes_.size() < frameLength) {
            return std::nullopt;
        }
        return Take(frameLength);
    }
    if (CrcMatches(bytes_) || bytes_.size() >= kMaxOther) {
        return Take(bytes_.size());
    }
    return std::nullopt;
}

Bytes CRawFrameCollector::Discard() {
    return std::exchange(bytes_, Bytes{});
}

}  // namespace varnel::sim
