// The exchanges of an update on the simulated device's own clock: when it took each PROGRAM_FLASH
// block off the line, or sent each FPGA data request, and the typical time between two.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include "sim/device_simulator.h"

using ExchangeTimes = std::vector<SimClock::time_point>;

inline ExchangeTimes ProgramBlockTimes(const CDeviceSimulator& device) {
    ExchangeTimes times;
    for (const CReceivedFrame& frame : device.ReceivedFrames()) {
        if (frame.CrcValid && frame.Payload[0] == kProgramFlash) {
            times.push_back(frame.Time);
        }
    }
    return times;
}

inline ExchangeTimes FpgaRequestTimes(const CDeviceSimulator& device) {
    ExchangeTimes times;
    for (const CSentFrame& frame : device.SentFrames()) {
        if (frame.Mode == EDeviceMode::Application && frame.Payload[0] == kRequestDataFpga) {
            times.push_back(frame.Time);
        }
    }
    return times;
}

// The interval in ms that this share of the intervals stays under (at least two times).
inline double IntervalQuantileMs(const ExchangeTimes& times, double share) {
    std::vector<double> intervals;
    for (std::size_t i = 1; i < times.size(); ++i) {
        intervals.push_back(
            std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    }
    std::sort(intervals.begin(), intervals.end());
    return intervals[static_cast<std::size_t>(share * static_cast<double>(intervals.size() - 1))];
}

// The median interval: a loaded machine's stray delays and the short last frames do not count.
inline double MedianIntervalMs(const ExchangeTimes& times) {
    return IntervalQuantileMs(times, 0.5);
}
