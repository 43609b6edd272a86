// The device's end of the serial line: the master side of a pseudo-terminal, or a real serial port.
// Non-blocking; the simulator's thread polls Fd().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CSimLine {
  public:
    CSimLine() = default;
    CSimLine(const CSimLine&) = delete;
    CSimLine& operator=(const CSimLine&) = delete;
    ~CSimLine();

    // A new pty in raw mode. The slave stays open on our side (never read) so the master does not
    // see a hang-up between two host sessions; it takes no lock, so the host can still open the
    // slave exclusively (TIOCEXCL + flock).
    bool OpenPty(std::string* error);
    // A real port: exclusive, raw 8N1 at the given speed.
    bool OpenPort(const std::string& path, unsigned baud, std::string* error);
    void Close();

    bool IsOpen() const { return Descriptor >= 0; }
    int Fd() const { return Descriptor; }
    // The path the host opens: the pty's slave, or the port itself.
    const std::string& HostPath() const { return HostDevicePath; }

    // What has arrived, at most max bytes: > 0 bytes, 0 nothing yet, -1 the line is gone.
    long Read(std::uint8_t* buffer, std::size_t max);
    // Writes all bytes, waiting briefly while the other side's buffer is full; returns the count
    // actually written (the rest is lost, as on a line nobody reads).
    std::size_t Write(const std::uint8_t* bytes, std::size_t count);

  private:
    int Descriptor = -1;
    int SlaveKeeper = -1;
    std::string HostDevicePath;
};
