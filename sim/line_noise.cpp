/*
 * Damages passing bytes by counting down the clean bits to the next error; the count outlives each
 * call, so splitting a stream differently hits the same bits.
 */
#include "sim/line_noise.h"

CLineNoise::CLineNoise(double bitErrorRate, std::uint64_t seed)
    : Rate(bitErrorRate), Generator(seed) {
    if (Rate > 0) {
        DrawGap();
    }
}

void CLineNoise::DrawGap() {
    // The bits between two errors are geometrically distributed: one draw per error, not per bit.
    std::geometric_distribution<std::uint64_t> gap(Rate < 1 ? Rate : 1.0);
    CleanBitsLeft = gap(Generator);
}

void CLineNoise::Apply(std::uint8_t* bytes, std::size_t count) {
    if (Rate <= 0) {
        return;
    }
    std::uint64_t bitsLeft = static_cast<std::uint64_t>(count) * 8;
    std::uint64_t bit = 0;
    while (CleanBitsLeft < bitsLeft) {
        bit += CleanBitsLeft;
        bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ++Flipped;
        // The flipped bit is used up too: with 16 bits and 3 clean ones, bit 3 flips and 12
        // remain.
        bitsLeft -= CleanBitsLeft + 1;
        ++bit;
        DrawGap();
    }
    CleanBitsLeft -= bitsLeft;
}
