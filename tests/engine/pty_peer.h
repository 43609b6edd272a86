// A scripted device on the master side of a pseudo-terminal: it records the bootloader-mode frames
// the host writes (with their arrival time) and can answer each one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/crc16.h"

// Plays the device end of a serial line in-process. The constructor opens the pseudo-terminal, and
// the host opens the slave end by its path. After Start, a reader thread splits incoming bytes
// into frames, records each with its arrival time and writes back what the responder returns.
// Tests read copies of the records from their own thread, under the lock they share with the
// reader. Stop joins the reader, and the destructor calls it before closing the master.
class CPtyPeer {
  public:
    using Clock = std::chrono::steady_clock;
    struct Frame {
        Clock::time_point At;  // when its last byte arrived
        // The bytes as they came, escapes and end byte included, so a test can compare them
        // directly with Framed().
        std::vector<std::uint8_t> Wire;
    };
    // Called on the peer's thread for each complete frame; returns the bytes to write back.
    using Responder = std::function<std::vector<std::uint8_t>(const Frame&)>;

    CPtyPeer() {
        int slave = -1;
        char name[128] = {};
        if (openpty(&Master, &slave, name, nullptr, nullptr) == 0) {
            termios raw{};
            tcgetattr(slave, &raw);
            // Raw mode keeps the terminal layer from echoing, translating or acting on bytes such
            // as 0x04, which are frame data here.
            cfmakeraw(&raw);
            tcsetattr(slave, TCSANOW, &raw);
            SlavePath = name;
            close(slave);
            fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~CPtyPeer() {
        Stop();
        if (Master >= 0) {
            close(Master);
        }
    }

    const std::string& Path() const { return SlavePath; }
    void SetResponder(Responder responder) {
        std::lock_guard<std::mutex> guard(Lock);
        Respond = std::move(responder);
    }
    void Start() {
        // Set before the thread starts, or Run could see false and return at once.
        Running = true;
        Reader = std::thread([this] { Run(); });
    }
    void Stop() {
        Running = false;
        // Lets Stop be called twice, or without Start.
        if (Reader.joinable()) {
            Reader.join();
        }
    }
    // The device goes away: the host's side of the line sees a hang-up.
    void HangUp() {
        // The reader must have ended before its descriptor is closed.
        Stop();
        if (Master >= 0) {
            close(Master);
            Master = -1;
        }
    }
    std::vector<Frame> Frames() const {
        std::lock_guard<std::mutex> guard(Lock);
        return Received;
    }
    // Every byte received, framed or not.
    std::vector<std::uint8_t> RawBytes() const {
        std::lock_guard<std::mutex> guard(Lock);
        return Raw;
    }
    void Send(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(Master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                // The master is non-blocking, so a full line ends up here: wait up to 10 ms for
                // room, then go on from the first unwritten byte.
                pollfd p{Master, POLLOUT, 0};
                poll(&p, 1, 10);
            }
        }
    }

    // A bootloader-mode frame of the payload, as the device would send it.
    static std::vector<std::uint8_t> Framed(const std::vector<std::uint8_t>& payload) {
        std::vector<std::uint8_t> body = payload;
        // The CRC covers the payload before escaping and goes low byte first; its bytes are then
        // escaped like the rest. A CRC of 0x0410 goes out as 10 10 10 04.
        const std::uint16_t crc = Crc16(body.data(), static_cast<std::uint32_t>(body.size()));
        body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        body.push_back(static_cast<std::uint8_t>(crc >> 8));
        std::vector<std::uint8_t> wire = {0x01};
        for (std::uint8_t b : body) {
            if (b == 0x01 || b == 0x04 || b == 0x10) {
                wire.push_back(0x10);
            }
            wire.push_back(b);
        }
        wire.push_back(0x04);
        return wire;
    }

  private:
    void Run() {
        // Both outlive a single read, so a frame or an escape pair split across reads is still
        // joined.
        std::vector<std::uint8_t> current;
        bool escape = false;
        while (Running) {
            pollfd p{Master, POLLIN, 0};
            // The 5 ms limit lets the loop notice Stop on a quiet line.
            if (poll(&p, 1, 5) <= 0) {
                continue;
            }
            std::uint8_t buffer[512];
            const ssize_t n = read(Master, buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            {
                std::lock_guard<std::mutex> guard(Lock);
                Raw.insert(Raw.end(), buffer, buffer + n);
            }
            for (ssize_t i = 0; i < n; ++i) {
                const std::uint8_t b = buffer[i];
                current.push_back(b);
                // The byte after 0x10 is data, so an escaped 0x04 does not end the frame.
                if (escape) {
                    escape = false;
                } else if (b == 0x10) {
                    escape = true;
                } else if (b == 0x04) {
                    Frame frame{Clock::now(), current};
                    current.clear();
                    Responder respond;
                    {
                        std::lock_guard<std::mutex> guard(Lock);
                        Received.push_back(frame);
                        // Copied so that it runs without the lock: a responder may then call
                        // Frames() without deadlock.
                        respond = Respond;
                    }
                    if (respond) {
                        Send(respond(frame));
                    }
                }
            }
        }
    }

    int Master = -1;
    std::string SlavePath;
    std::atomic<bool> Running{false};
    std::thread Reader;
    // Guards Received, Raw and Respond.
    mutable std::mutex Lock;
    std::vector<Frame> Received;
    std::vector<std::uint8_t> Raw;
    Responder Respond;
};
