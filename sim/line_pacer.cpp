#include "sim/line_pacer.h"

#include <algorithm>

namespace {

constexpr double kBitsPerByte = 10.0;
constexpr double kBucketSeconds = 0.005;

}  // namespace

SimClock::duration LineTime(std::size_t bytes, unsigned baud) {
    return std::chrono::duration_cast<SimClock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) * kBitsPerByte / baud));
}

std::size_t CLinePacer::Budget(unsigned baud, SimClock::time_point now) {
    if (baud == 0) {
        LastRefill = now;
        return kUnpaced;
    }
    const double rate = baud / kBitsPerByte;
    Tokens += rate * std::chrono::duration<double>(now - LastRefill).count();
    Tokens = std::min(Tokens, std::max(1.0, rate * kBucketSeconds));
    LastRefill = now;
    return std::min(kUnpaced, static_cast<std::size_t>(Tokens));
}

void CLinePacer::Consume(std::size_t bytes) {
    Tokens = std::max(0.0, Tokens - static_cast<double>(bytes));
}

SimClock::time_point CLinePacer::NextByteAt(unsigned baud, SimClock::time_point now) const {
    if (baud == 0) {
        return now;
    }
    const double missing = std::max(0.0, 1.0 - Tokens);
    return now + std::chrono::duration_cast<SimClock::duration>(
                     std::chrono::duration<double>(missing * kBitsPerByte / baud));
}
