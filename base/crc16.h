// CRC-16 with polynomial 0x1021, initial value 0, no reflection, no final XOR (CRC-16/XMODEM).
#pragma once

#include <cstdint>

std::uint16_t Crc16(const std::uint8_t* bytes, std::uint32_t length);
