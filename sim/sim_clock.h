// The one clock the simulator's timing runs on.
#pragma once

#include <chrono>

namespace varnel::sim {

using SimClock = std::chrono::steady_clock;

}  // namespace varnel::sim
