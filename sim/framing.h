// The device's side of the two frame formats on the line:
// - bootloader frames: SOH, payload and CRC (low byte first) with DLE before every 0x01, 0x04 and
//   0x10, then EOT;
// - application (FPGA) frames: payload and CRC as they are, no delimiter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using FrameBytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kSoh = 0x01;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kDle = 0x10;

// Payload CRC as the device appends it (low byte first).
std::uint16_t PayloadCrc(const FrameBytes& payload);

// Bootloader frame around payload + crc. The crc is a parameter so that a corrupted answer can be
// framed exactly like a good one.
FrameBytes EncodeBootloaderFrame(const FrameBytes& payload, std::uint16_t crc);
inline FrameBytes EncodeBootloaderFrame(const FrameBytes& payload) {
    return EncodeBootloaderFrame(payload, PayloadCrc(payload));
}

// Application frame: payload + crc, nothing else.
FrameBytes EncodeRawFrame(const FrameBytes& payload, std::uint16_t crc);
inline FrameBytes EncodeRawFrame(const FrameBytes& payload) {
    return EncodeRawFrame(payload, PayloadCrc(payload));
}

// One frame taken off the line.
struct CDecodedFrame {
    FrameBytes Wire;     // the bytes that made the frame, framing included
    FrameBytes Payload;  // decoded payload without its two CRC bytes (empty if it was too short)
    bool CrcValid = false;
};

// Bootloader-side decoder. Bytes before a SOH are ignored; an unescaped SOH restarts the
// frame; DLE makes the next byte data; an unescaped EOT ends the frame, which is then checked.
class CBootloaderFrameDecoder {
  public:
    // The bootloader's receive buffer: a frame, SOH to EOT, of more bytes than it holds is given
    // up (reported as invalid, so never answered) and what follows it up to the next SOH is
    // noise, as on the device.
    static constexpr std::size_t kReceiveBuffer = 1000;

    std::optional<CDecodedFrame> Feed(std::uint8_t byte);
    void Reset();

  private:
    bool InFrame = false;
    bool EscapePending = false;
    FrameBytes Wire;
    FrameBytes Body;
};

// Application-side collector of the host's raw frames. A data answer (0x44) says its own length
// (8 header bytes + n data bytes + CRC), so it is checked once that many bytes have arrived; any
// other frame is checked after every byte from the 10th on, and given up at kMaxOther bytes.
class CRawFrameCollector {
  public:
    static constexpr std::size_t kMinFrame = 10;
    static constexpr std::size_t kMaxOther = 1000;

    std::optional<CDecodedFrame> Feed(std::uint8_t byte);
    // Drops a partial frame; returns what had been collected.
    FrameBytes Discard();
    bool Empty() const { return Collected.empty(); }

  private:
    CDecodedFrame Take(std::size_t length);

    FrameBytes Collected;
};
