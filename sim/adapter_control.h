// The side channel of a simulated USB-serial adapter. A pseudo-terminal has no serial driver: it
// refuses the host's TIOCGSERIAL and TIOCSSERIAL (ENOTTY). The simulator therefore plays the
// adapter's driver on a Unix socket of its own, named after the pty's device number, and a host
// program that links the adapter driver shim (sim/adapter_driver_shim.cpp: tests and benchmarks
// only) has its real ioctl calls on that pty answered there: the host's real request path, with
// the simulator as the driver that takes it.
//
// One request per connection (SOCK_SEQPACKET): 'G' asks for the flags (answer: one byte, bit 0
// the low-latency flag); 'S' followed by one such byte sets them (answer: 'K').
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

inline constexpr char kAdapterGetFlags = 'G';
inline constexpr char kAdapterSetFlags = 'S';
inline constexpr char kAdapterDone = 'K';
inline constexpr std::uint8_t kAdapterLowLatencyBit = 0x01;

// The abstract socket name (leading NUL included) of the adapter behind the tty with this device
// number.
inline std::string AdapterSocketName(dev_t ttyDevice) {
    return std::string(1, '\0') +
           "varnel-sim-adapter:" + std::to_string(static_cast<unsigned long long>(ttyDevice));
}
