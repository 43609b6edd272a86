// The link's rate table: the baud rates a port is opened at (the dialogs' list, --baud). The port
// table, which device stands behind COM1 .. COM25, is ports/port_table.h.
#pragma once

#include <array>
#include <cstdint>

#include "serial/serial_link.h"

inline constexpr std::array<std::uint32_t, CSerialLink::kBaudCount> kStandardBaudRates = {
    9600, 19200, 38400, 57600, 115200, 230400, 460800};
