/*
 * Builds and recognises two kinds of frame, both ending their content with a CRC sent low byte
 * first. Bootloader frames are delimited by kSoh and kEot, with kDle before any content byte that
 * equals a control byte. Raw frames have no delimiters, so their end is found from a length field
 * or from a matching CRC. Both decoders take one byte at a time, keep partial input between calls
 * and return a frame once it ends.
 */
#include "sim/framing.h"

#include <utility>

#include "sim/crc16_bitwise.h"

namespace {

bool NeedsEscape(std::uint8_t byte) {
    return byte == kSoh || byte == kEot || byte == kDle;
}

// Needs at least one payload byte before the two CRC bytes.
bool CrcMatches(const FrameBytes& body) {
    if (body.size() < 3) {
        return false;
    }
    const std::size_t n = body.size() - 2;
    const std::uint16_t carried = static_cast<std::uint16_t>(body[n] | (body[n + 1] << 8));
    return Crc16Bitwise(body.data(), n) == carried;
}

}  // namespace

std::uint16_t PayloadCrc(const FrameBytes& payload) {
    return Crc16Bitwise(payload.data(), payload.size());
}

// The given crc is sent without being checked against the payload, so a caller can send a wrong
// one.
FrameBytes EncodeBootloaderFrame(const FrameBytes& payload, std::uint16_t crc) {
    FrameBytes body = payload;
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    FrameBytes wire;
    // Worst case: each body byte is escaped, plus the two delimiters.
    wire.reserve(2 * body.size() + 2);
    wire.push_back(kSoh);
    // The CRC bytes are part of body and are escaped too, as either may equal a control byte.
    for (std::uint8_t byte : body) {
        if (NeedsEscape(byte)) {
            wire.push_back(kDle);
        }
        wire.push_back(byte);
    }
    wire.push_back(kEot);
    return wire;
}

FrameBytes EncodeRawFrame(const FrameBytes& payload, std::uint16_t crc) {
    FrameBytes wire = payload;
    wire.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    wire.push_back(static_cast<std::uint8_t>(crc >> 8));
    return wire;
}

void CBootloaderFrameDecoder::Reset() {
    InFrame = false;
    EscapePending = false;
    Wire.clear();
    Body.clear();
}

std::optional<CDecodedFrame> CBootloaderFrameDecoder::Feed(std::uint8_t byte) {
    if (!InFrame) {
        if (byte == kSoh) {
            InFrame = true;
            EscapePending = false;
            Wire.assign(1, kSoh);
            Body.clear();
        }
        return std::nullopt;  // noise between frames
    }
    Wire.push_back(byte);
    // Tested first, so that an escaped control byte is taken as data.
    if (EscapePending) {
        EscapePending = false;
        Body.push_back(byte);
    } else if (byte == kSoh) {
        // A bare kSoh drops the partial frame and starts afresh, which recovers from a lost kEot.
        Wire.assign(1, kSoh);
        Body.clear();
    } else if (byte == kDle) {
        EscapePending = true;
    } else if (byte == kEot) {
        CDecodedFrame frame;
        frame.CrcValid = CrcMatches(Body);
        if (Body.size() >= 2) {
            frame.Payload.assign(Body.begin(), Body.end() - 2);
        }
        // Wire is moved out before Reset clears it.
        frame.Wire = std::move(Wire);
        Reset();
        return frame;
    } else {
        Body.push_back(byte);
    }
    // A kEot that arrives as the last byte to fit has already returned above. Here Payload
    // receives the whole unescaped body, with no CRC split off.
    if (Wire.size() >= kReceiveBuffer) {  // no room left for the EOT
        CDecodedFrame frame;
        frame.Wire = std::move(Wire);
        frame.Payload = std::move(Body);
        Reset();
        return frame;
    }
    return std::nullopt;
}

// length must be at least 2 and no more than the bytes collected.
CDecodedFrame CRawFrameCollector::Take(std::size_t length) {
    CDecodedFrame frame;
    frame.Wire.assign(Collected.begin(), Collected.begin() + static_cast<std::ptrdiff_t>(length));
    Collected.erase(Collected.begin(), Collected.begin() + static_cast<std::ptrdiff_t>(length));
    frame.CrcValid = CrcMatches(frame.Wire);
    frame.Payload.assign(frame.Wire.begin(), frame.Wire.end() - 2);
    return frame;
}

std::optional<CDecodedFrame> CRawFrameCollector::Feed(std::uint8_t byte) {
    Collected.push_back(byte);
    if (Collected.size() < kMinFrame) {
        return std::nullopt;
    }
    constexpr std::uint8_t kDataAnswer = 0x44;
    if (Collected[0] == kDataAnswer) {
        // Reads bytes 6 and 7, so kMinFrame must be at least 8. Bytes 00 01 mean 256 data bytes, a
        // frame of 266.
        const std::size_t dataLength = Collected[6] | (Collected[7] << 8);
        const std::size_t frameLength = 8 + dataLength + 2;
        if (Collected.size() < frameLength) {
            return std::nullopt;
        }
        return Take(frameLength);
    }
    // Other frames carry no length that is used here, so the CRC is tried after each byte;
    // kMaxOther bounds the wait when it never matches.
    if (CrcMatches(Collected) || Collected.size() >= kMaxOther) {
        return Take(Collected.size());
    }
    return std::nullopt;
}

FrameBytes CRawFrameCollector::Discard() {
    // Hands over the partial bytes and leaves the collector empty for the next frame.
    return std::exchange(Collected, FrameBytes{});
}
