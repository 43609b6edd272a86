/*
 * Holds received bytes until a timer tick or a full packet would pass them to the host. Accept
 * stamps each byte with an arrival time and queues it; TakeReleased drains the queue packet by
 * packet, asking NextRelease again after each.
 */
#include "sim/usb_adapter.h"

#include <algorithm>

#include "sim/line_pacer.h"

CUsbAdapter::CUsbAdapter(std::chrono::milliseconds latency, SimClock::time_point epoch)
    : Latency(std::max(latency, kLowLatencyTimer)), Epoch(epoch) {}

void CUsbAdapter::Accept(const std::vector<std::uint8_t>& bytes, SimClock::time_point lastArrival,
                         unsigned baud) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Counts back from the last byte: of 3 bytes, the first arrived two byte times before
        // lastArrival.
        const SimClock::time_point arrival = lastArrival - LineTime(bytes.size() - 1 - i, baud);
        // The line delivers in order: a byte never arrives before the one ahead of it.
        const SimClock::time_point after = Held.empty() ? arrival : Held.back().Arrival;
        Held.push_back({bytes[i], std::max(arrival, after)});
    }
}

SimClock::time_point CUsbAdapter::TickAfter(SimClock::time_point t) const {
    const SimClock::duration period = TimerPeriod();
    // A byte landing exactly on a tick waits for the next: with a 16 ms period, 16 ms after Epoch
    // gives 2 ticks, so 32 ms.
    const auto ticks = t < Epoch ? 0 : (t - Epoch) / period + 1;
    return Epoch + ticks * period;
}

std::optional<SimClock::time_point> CUsbAdapter::NextRelease() const {
    if (Held.empty()) {
        return std::nullopt;
    }
    SimClock::time_point release = TickAfter(Held.front().Arrival);
    if (Held.size() >= kPacketBytes) {
        release = std::min(release, Held[kPacketBytes - 1].Arrival);  // a full packet goes at once
    }
    return release;
}

std::vector<std::uint8_t> CUsbAdapter::TakeReleased(SimClock::time_point now) {
    std::vector<std::uint8_t> released;
    for (auto release = NextRelease(); release && *release <= now; release = NextRelease()) {
        std::size_t taken = 0;
        // Bytes that arrived after this release wait for a later one, even if now is already past
        // them.
        while (!Held.empty() && taken < kPacketBytes && Held.front().Arrival <= *release) {
            released.push_back(Held.front().Value);
            Held.pop_front();
            ++taken;
        }
    }
    return released;
}
