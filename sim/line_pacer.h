// Line-rate pacing: a serial line carries 10 bits per byte (start, 8 data, stop), so at B baud a
// byte takes 10 / B seconds to cross it, in either direction. A pty has no such limit; the
// simulator applies it itself.
#pragma once

#include <chrono>
#include <cstddef>

#include "sim/sim_clock.h"

// Time the line needs to carry this many bytes (never rounded down).
SimClock::duration LineTime(std::size_t bytes, unsigned baud);

// The line from the host to the device. The pty hands over a whole write at once; on a real line
// its bytes arrive one after the other, each a byte time after the one before, and none before
// the moment it was handed over plus its own byte time. So a device paced by these times never
// sees a frame complete before its last byte could have arrived, even after an idle spell.
class CLinePacer {
  public:
    // When the next byte, handed to the line at `now`, has arrived (now itself when baud is 0).
    SimClock::time_point Arrival(unsigned baud, SimClock::time_point now);

  private:
    SimClock::time_point LineFreeAt{};
};
