// A hand-made host for the simulator tests: it opens the pty's slave raw, writes bytes it built
// itself, and reads what comes back burst by burst. Nothing of the engine is used.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct CBurst {
    Clock::time_point Time;
    Bytes Data;
};

class CTestHost {
  public:
    explicit CTestHost(const std::string& path);
    CTestHost(const CTestHost&) = delete;
    CTestHost& operator=(const CTestHost&) = delete;
    ~CTestHost();

    bool IsOpen() const { return Descriptor >= 0; }
    int Fd() const { return Descriptor; }
    void Write(const Bytes& bytes);
    // Reads until `count` bytes have come or the time is up; each read() is one burst.
    std::vector<CBurst> ReadBursts(std::size_t count, milliseconds timeout);
    Bytes Read(std::size_t count, milliseconds timeout);
    // Everything that arrives within the window.
    Bytes ReadFor(milliseconds window) { return Read(SIZE_MAX, window); }

  private:
    int Descriptor = -1;
};

// A bootloader frame as the host sends it: SOH, payload + CRC (low byte first) with DLE before
// 0x01, 0x04 and 0x10, EOT.
Bytes HostFrame(const Bytes& payload);
// An application-mode frame: payload + CRC.
Bytes RawFrame(const Bytes& payload);
// One packed HEX record: count, address hi, address lo, type, data, checksum.
Bytes HexRecord(std::uint8_t type, std::uint16_t address, const Bytes& data);
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes Le32(std::uint32_t value);

// Plays the host's side of the FPGA download: answers every REQUEST_DATA_FPGA (10-byte frames)
// with the chunk of the given files, until the device's COMPLETE or ERROR frame or the time-out.
// The hook may change an answer payload before it goes out, or clear it to send nothing.
struct CFpgaExchange {
    std::vector<Bytes> DeviceFrames;  // every 10-byte frame the device sent, in order
    bool Ended = false;               // the last one is COMPLETE_DATA_FPGA or ERROR_DATA_FPGA
};
using AnswerHook = std::function<void(std::size_t request, Bytes& payload)>;
CFpgaExchange ServeFpga(CTestHost& host, const Bytes& data, const Bytes& algo,
                        const AnswerHook& hook, milliseconds timeout);
