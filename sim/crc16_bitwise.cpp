/*
 * Takes each byte's most significant bit first through a 16-bit shift register, keeping its whole
 * state in the returned value.
 */
#include "sim/crc16_bitwise.h"

std::uint16_t Crc16BitwiseUpdate(std::uint16_t crc, const std::uint8_t* bytes, std::size_t length) {
    constexpr std::uint16_t kPolynomial = 0x1021;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            // Read before the shift pushes it out: byte 0x01 on CRC 0 ends as 0x1021.
            const bool topBitSet = (crc & 0x8000) != 0;
            crc = static_cast<std::uint16_t>(crc << 1);
            if (topBitSet) {
                crc ^= kPolynomial;
            }
        }
    }
    return crc;
}

std::uint16_t Crc16Bitwise(const std::uint8_t* bytes, std::size_t length) {
    return Crc16BitwiseUpdate(0, bytes, length);
}
