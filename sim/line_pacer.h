// Line-rate pacing: a serial line carries 10 bits per byte (start, 8 data, stop), so at B baud no
// more than B / 10 bytes a second can cross it, in either direction. A pty has no such limit;
// the simulator applies it itself.
#pragma once

#include <chrono>
#include <cstddef>

#include "sim/sim_clock.h"

// Time the line needs to carry this many bytes.
SimClock::duration LineTime(std::size_t bytes, unsigned baud);

// Token bucket for the receiving side: filled at baud / 10 bytes a second, holding a few
// milliseconds' worth so that an idle spell does not allow a burst.
class CLinePacer {
  public:
    static constexpr std::size_t kUnpaced = 4096;

    // Bytes that may be taken off the line now (kUnpaced when baud is 0).
    std::size_t Budget(unsigned baud, SimClock::time_point now);
    void Consume(std::size_t bytes);
    // When the next byte may be taken, for a budget of 0.
    SimClock::time_point NextByteAt(unsigned baud, SimClock::time_point now) const;

  private:
    double Tokens = 0;
    SimClock::time_point LastRefill = SimClock::now();
};
