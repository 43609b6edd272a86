// The USB-serial adapter between the device and the host, as an FTDI chip behaves: what the device
// sends waits in the chip until its latency timer ticks, or until a USB packet's worth (62 bytes)
// has gathered, and then reaches the host at once. The timer ticks every LatencyMs (16 by
// default); when the host asks the driver for low latency, it ticks every millisecond. The host's
// bytes to the device are not held.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/sim_clock.h"

class CUsbAdapter {
  public:
    // Data bytes in one full USB packet of the chip (64 bytes, two of them status).
    static constexpr std::size_t kPacketBytes = 62;
    static constexpr std::chrono::milliseconds kLowLatencyTimer{1};

    // The timer's ticks fall on epoch + k * period.
    CUsbAdapter(std::chrono::milliseconds latency, SimClock::time_point epoch);

    // The driver's low-latency flag, as the host sets it.
    void SetLowLatency(bool on) { LowLatency = on; }
    bool IsLowLatency() const { return LowLatency; }
    std::chrono::milliseconds TimerPeriod() const {
        return LowLatency ? kLowLatencyTimer : Latency;
    }

    // Bytes from the device's line: the last one is through at lastArrival, each one before it a
    // byte time earlier (baud 0: all at lastArrival).
    void Accept(const std::vector<std::uint8_t>& bytes, SimClock::time_point lastArrival,
                unsigned baud);
    // When the next bytes go to the host; nothing while none wait.
    std::optional<SimClock::time_point> NextRelease() const;
    // Everything released up to now, in order.
    std::vector<std::uint8_t> TakeReleased(SimClock::time_point now);
    std::size_t Waiting() const { return Held.size(); }

  private:
    struct CHeldByte {
        std::uint8_t Value;
        SimClock::time_point Arrival;
    };
    // The first tick strictly after t.
    SimClock::time_point TickAfter(SimClock::time_point t) const;

    const std::chrono::milliseconds Latency;
    const SimClock::time_point Epoch;
    bool LowLatency = false;
    std::deque<CHeldByte> Held;
};
