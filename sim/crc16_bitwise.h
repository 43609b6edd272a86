// The device's own CRC-16 (polynomial 0x1021, initial value 0, no reflection, no final XOR),
// computed one bit at a time. Deliberately independent of the host's table-driven routine, so that
// a mistake in one of them cannot hide behind the other.
#pragma once

#include <cstddef>
#include <cstdint>

std::uint16_t Crc16Bitwise(const std::uint8_t* bytes, std::size_t length);

// Continues a CRC over further bytes; Crc16Bitwise(b, n) == Crc16BitwiseUpdate(0, b, n).
std::uint16_t Crc16BitwiseUpdate(std::uint16_t crc, const std::uint8_t* bytes, std::size_t length);
