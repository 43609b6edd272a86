// The one clock the simulator's timing runs on.
#pragma once

#include <chrono>

using SimClock = std::chrono::steady_clock;
