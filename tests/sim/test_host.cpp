/*
 * Plays the host's end of the line for the simulator tests: bytes pass through a non-blocking tty
 * descriptor, and free functions build what is sent. All reading goes through one loop that stamps
 * each burst with its time; the plain read joins the bursts, and the FPGA server runs its request
 * loop on top of that. Timeouts and read errors show up as short results.
 */
#include "tests/sim/test_host.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "sim/crc16_bitwise.h"

CTestHost::CTestHost(const std::string& path) {
    Descriptor = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Descriptor < 0) {
        return;
    }
    // Raw mode keeps the tty from acting on frame bytes: in line mode 0x04 is by default the
    // end-of-file character and would be swallowed.
    termios settings{};
    tcgetattr(Descriptor, &settings);
    cfmakeraw(&settings);
    tcsetattr(Descriptor, TCSANOW, &settings);
}

CTestHost::~CTestHost() {
    if (Descriptor >= 0) {
        close(Descriptor);
    }
}

void CTestHost::Write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(Descriptor, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The descriptor does not block, so a full line gives EAGAIN; wait up to 10 ms for
            // room, then try the rest again.
            pollfd p{Descriptor, POLLOUT, 0};
            poll(&p, 1, 10);
        } else {
            return;
        }
    }
}

std::vector<CBurst> CTestHost::ReadBursts(std::size_t count, milliseconds timeout) {
    std::vector<CBurst> bursts;
    std::size_t total = 0;
    const auto deadline = Clock::now() + timeout;
    while (total < count) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{Descriptor, POLLIN, 0};
        // After a timeout or an interrupted poll the deadline decides; a hang-up ends the loop
        // only when no input is left to read.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0 || !(p.revents & POLLIN)) {
            if (p.revents & (POLLHUP | POLLERR)) {
                break;
            }
            continue;
        }
        std::uint8_t buffer[4096];
        // Takes no more than is still missing, so bytes of a following answer stay in the tty for
        // the next call.
        const std::size_t want = std::min(sizeof buffer, count - total);
        const ssize_t n = read(Descriptor, buffer, want);
        if (n <= 0) {
            break;
        }
        bursts.push_back({Clock::now(), Bytes(buffer, buffer + n)});
        total += static_cast<std::size_t>(n);
    }
    return bursts;
}

Bytes CTestHost::Read(std::size_t count, milliseconds timeout) {
    Bytes all;
    for (const CBurst& burst : ReadBursts(count, timeout)) {
        all.insert(all.end(), burst.Data.begin(), burst.Data.end());
    }
    return all;
}

// The CRC covers the payload before escaping, and its own bytes are escaped like the rest. Only
// the outer 0x01 and 0x04 stay bare, marking the frame's ends.
Bytes HostFrame(const Bytes& payload) {
    Bytes body = payload;
    const std::uint16_t crc = Crc16Bitwise(payload.data(), payload.size());
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    Bytes wire{0x01};
    for (std::uint8_t b : body) {
        if (b == 0x01 || b == 0x04 || b == 0x10) {
            wire.push_back(0x10);
        }
        wire.push_back(b);
    }
    wire.push_back(0x04);
    return wire;
}

Bytes RawFrame(const Bytes& payload) {
    Bytes wire = payload;
    const std::uint16_t crc = Crc16Bitwise(payload.data(), payload.size());
    wire.push_back(static_cast<std::uint8_t>(crc));
    wire.push_back(static_cast<std::uint8_t>(crc >> 8));
    return wire;
}

Bytes HexRecord(std::uint8_t type, std::uint16_t address, const Bytes& data) {
    Bytes record{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                 static_cast<std::uint8_t>(address), type};
    record.insert(record.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (std::uint8_t b : record) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    // Makes the record's bytes add up to 0 modulo 256: 02 00 00 04 9D 00 sums to 0xA3, so 0x5D is
    // appended.
    record.push_back(static_cast<std::uint8_t>(0x100 - sum));
    return record;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes Le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Answers read requests until a frame of another kind comes or the time runs out. The timeout
// covers the whole exchange, not each request.
CFpgaExchange ServeFpga(CTestHost& host, const Bytes& data, const Bytes& algo,
                        const AnswerHook& hook, milliseconds timeout) {
    constexpr std::size_t kDeviceFrame = 10;
    CFpgaExchange exchange;
    const auto deadline = Clock::now() + timeout;
    for (std::size_t request = 0;; ++request) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        const Bytes frame = host.Read(kDeviceFrame, std::max(left, milliseconds(0)));
        if (frame.size() < kDeviceFrame) {
            return exchange;
        }
        exchange.DeviceFrames.push_back(frame);
        if (frame[0] != 0x44) {
            exchange.Ended = frame[0] == 0x43 || frame[0] == 0x45;
            return exchange;
        }
        const std::uint32_t offset = frame[1] | (frame[2] << 8) | (frame[3] << 16) |
                                     (static_cast<std::uint32_t>(frame[4]) << 24);
        const std::uint8_t type = frame[5];
        const std::size_t count = frame[6] | (frame[7] << 8);
        const Bytes& file = type == 'a' ? algo : data;
        // The offset check keeps the subtraction from wrapping. In a file of 100 bytes, offset 96
        // and count 16 give 4 bytes; offset 100 gives none, and the answer then carries count 0.
        std::size_t n = offset < file.size() ? std::min(count, file.size() - offset) : 0;
        // With 8 header and 2 CRC bytes the largest answer is 1000 bytes.
        n = std::min<std::size_t>(n, 990);
        Bytes payload =
            Concat({{0x44},
                    Le32(offset),
                    {type, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)}});
        if (n > 0) {
            payload.insert(payload.end(), file.begin() + offset, file.begin() + offset + n);
        }
        if (hook) {
            // Runs before the CRC is added, so a payload changed here still gets a matching CRC;
            // one emptied here is not answered.
            hook(request, payload);
        }
        if (!payload.empty()) {
            host.Write(RawFrame(payload));
        }
    }
}
