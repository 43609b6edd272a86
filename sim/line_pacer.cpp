#include "sim/line_pacer.h"

#include <algorithm>

namespace varnel::sim {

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
        lastRefill_ = now;
        return kUnpaced;
    }
    const double rate = baud / kBitsPerByte;
    tokens_ += rate * std::chrono::duration<double>(now - lastRefill_).count();
    tokens_ = std::min(tokens_, std::max(1.0, rate * kBucketSeconds));
    lastRefill_ = now;
    return std::min(kUnpaced, static_cast<std::size_t>(tokens_));
}

void CLinePacer::Consume(std::size_t bytes) {
    tokens_ = std::max(0.0, tokens_ - static_cast<double>(bytes));
}

SimClock::time_point CLinePacer::NextByteAt(unsigned baud, SimClock::time_point now) const {
    if (baud == 0) {
        return now;
    }
    const double missing = std::max(0.0, 1.0 - tokens_);
    return now + std::chrono::duration_cast<SimClock::duration>(
                     std::chrono::duration<double>(missing * kBitsPerByte / baud));
}

}  // namespace varnel::sim
