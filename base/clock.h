// The monotonic clock the engine's turns, time-outs and retransmissions are measured on, and the
// wall clock's time as UTC for the names and lines that carry a date.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

// Milliseconds since an arbitrary, fixed start; never goes backwards.
std::uint64_t TickMs();

// The calendar time in UTC of a moment, for strftime.
std::tm UtcTime(std::chrono::system_clock::time_point time);
