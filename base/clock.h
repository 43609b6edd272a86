// The monotonic clock the engine's turns, time-outs and retransmissions are measured on.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary, fixed start; never goes backwards.
std::uint64_t TickMs();
