/*
 * Turns byte counts into line time and chains arrivals: each byte starts when the line is free or
 * when it is handed over, whichever is later.
 */
#include "sim/line_pacer.h"

#include <algorithm>

namespace {

constexpr std::chrono::nanoseconds::rep kBitsPerByte = 10;
constexpr std::chrono::nanoseconds::rep kNanosecondsPerSecond = 1'000'000'000;

}  // namespace

SimClock::duration LineTime(std::size_t bytes, unsigned baud) {
    if (baud == 0) {
        return SimClock::duration::zero();
    }
    // One byte at 115200 baud is 10 bits, 86805.6 ns, which rounds up to 86806.
    const auto bits = static_cast<std::chrono::nanoseconds::rep>(bytes) * kBitsPerByte;
    // Rounded up: the bytes are never through before their time.
    const auto ns = (bits * kNanosecondsPerSecond + baud - 1) / baud;
    return std::chrono::ceil<SimClock::duration>(std::chrono::nanoseconds(ns));
}

SimClock::time_point CLinePacer::Arrival(unsigned baud, SimClock::time_point now) {
    if (baud == 0) {
        return now;
    }
    LineFreeAt = std::max(LineFreeAt, now) + LineTime(1, baud);
    return LineFreeAt;
}
