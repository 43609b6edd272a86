/*
 * Turns what is known of an adapter's latency into words for the user: a short phrase for the
 * outcome of the low-latency request, and one sentence of advice. The advice is picked by a chain
 * of early returns, so the order of the cases matters. Outside Windows a known timer value decides
 * first and the request's outcome counts only when there is none; on Windows the one question is
 * whether a timer is known.
 */
#include "ports/adapter_latency.h"

#include <filesystem>
#include <system_error>

#include "ports/port_info.h"

namespace {

#ifndef _WIN32

// The tty's name behind portPath, a link (/dev/serial/by-id/...) followed.
std::string TtyName(const std::string& portPath) {
    // With the error code given, a path that cannot be resolved does not throw: the name is then
    // cut from portPath as it stands. A by-id link to /dev/ttyUSB0 gives "ttyUSB0", the name sysfs
    // uses.
    std::error_code ec;
    const std::filesystem::path device = std::filesystem::canonical(portPath, ec);
    return (ec ? std::filesystem::path(portPath) : device).filename().string();
}

#endif

}  // namespace

std::string DescribeLowLatencyRequest(const CAdapterLatency& latency) {
    switch (latency.Request) {
        case ELowLatencyRequest::Granted:
            return "granted";
        case ELowLatencyRequest::AlreadySet:
            return "already on";
        case ELowLatencyRequest::Refused:
            return "refused (" + latency.RefusedBecause + ")";
        // Shares the return after the switch, so the function returns a text even for a value
        // outside the enum.
        case ELowLatencyRequest::NotAsked:
            break;
    }
    return "not asked";
}

std::string LatencyFixAdvice(const std::string& portPath, const CAdapterLatency& latency) {
#ifdef _WIN32
    const std::string com = BareComName(portPath);
    const std::string page = "Device Manager > Ports (COM & LPT) > the adapter on " + com +
                             " > Properties > Port Settings > Advanced > Latency Timer (msec)";
    // A timer value is present here only if the FTDI driver's setting was found, so the advice can
    // name this very port; without one the chip is unknown and both cases are explained.
    if (latency.TimerMs) {
        return "set the FTDI driver's latency timer of " + com + " to 1 ms: " + page +
               ", or run 'varnel-flash --port " + com +
               " --set-latency 1' as administrator; the new value takes effect when the port is "
               "next opened";
    }
    return "an FTDI adapter's latency timer is set to 1 ms in " + page +
           "; other chips (CH340, CP210x, PL2303) have no timer the host can set: an FTDI "
           "adapter or the device's own USB port answers sooner";
#else
    const std::string tty = TtyName(portPath);
    const bool lowered = latency.Request == ELowLatencyRequest::Granted ||
                         latency.Request == ELowLatencyRequest::AlreadySet;
    // Must come before the next test, which takes any remaining value as too high: 1 or 2 ms ends
    // here, 16 ms goes on to the advice to set it.
    if (latency.TimerMs && *latency.TimerMs <= kSlowAdapterTimerMs) {
        return "the adapter's latency timer is already " + std::to_string(*latency.TimerMs) +
               " ms: the delay is the device's own, or comes from what lies between (a USB hub, "
               "a second converter)";
    }
    if (latency.TimerMs) {
        return "set the adapter's latency timer to 1 ms: 'echo 1 | sudo tee "
               "/sys/bus/usb-serial/devices/" +
               tty +
               "/latency_timer' (until the adapter is plugged in again; a udev rule makes "
               "it last)";
    }
    if (lowered) {
        return "the driver took the low-latency request: the delay is the adapter's own (CH340, "
               "CP210x and PL2303 chips have no timer the host can set) or the device's; an FTDI "
               "adapter or the device's own USB port answers sooner";
    }
    // A pseudo-terminal, or another port with no serial driver behind it: there is no adapter
    // whose timer could be set.
    if (latency.Request == ELowLatencyRequest::Refused &&
        latency.RefusedBecause == kNotASerialDevice) {
        return "yet this port is no serial adapter (it refused the low-latency request: " +
               latency.RefusedBecause +
               "), so there is no timer here to set: whatever answers at its other end (a "
               "simulator, a bridge to another line) holds the answers back";
    }
    // Stays empty for NotAsked, so the advice then starts directly with the FTDI hint. No timer
    // was read, hence the general ttyUSBn in place of the port's own name.
    const std::string refused =
        latency.Request == ELowLatencyRequest::Refused
            ? "the port refused the low-latency request (" + latency.RefusedBecause + "); "
            : std::string();
    return refused +
           "an FTDI adapter's timer is set with 'echo 1 | sudo tee "
           "/sys/bus/usb-serial/devices/ttyUSBn/latency_timer', other chips (CH340, CP210x, "
           "PL2303) have none the host can set";
#endif
}
