// Bit errors on the line, as long cables and motor drives give them: each bit that crosses is
// flipped with the given probability, independently, from a seeded generator, so that a seed
// replays the same errors over the same bytes. One generator a direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

class CLineNoise {
  public:
    // rate 0: a clean line.
    CLineNoise(double bitErrorRate, std::uint64_t seed);

    // Flips the bits the line damages in these bytes, as they cross it.
    void Apply(std::uint8_t* bytes, std::size_t count);
    std::uint64_t FlippedBits() const { return Flipped; }

  private:
    // Draws the number of clean bits before the next flipped one.
    void DrawGap();

    double Rate;
    std::mt19937_64 Generator;
    std::uint64_t CleanBitsLeft = 0;
    std::uint64_t Flipped = 0;
};
