// What holds the device's answers back on their way to the host, as the system tells it when the
// port is opened: the low-latency request the link makes (Linux: ASYNC_LOW_LATENCY, which an FTDI
// driver turns into a 1 ms latency timer), the adapter's latency timer in force (Linux: sysfs;
// Windows: the FTDI driver's registry value), and how a user of this platform lowers it.
#pragma once

#include <optional>
#include <string>

enum class ELowLatencyRequest {
    NotAsked,    // the platform has no such request (Windows: the timer is a registry setting)
    Granted,     // the driver took it; the port's flags are restored when it is closed
    AlreadySet,  // the flag was set before the port was opened: left as it was
    Refused,     // refused (a pty: ENOTTY; some drivers: EINVAL), or not kept by the driver
};

struct CAdapterLatency {
    ELowLatencyRequest Request = ELowLatencyRequest::NotAsked;
    std::string RefusedBecause;  // the system's reason when Refused
    std::optional<int> TimerMs;  // the adapter's latency timer in force; none: the system has none
};

// An adapter timer above this many milliseconds costs an update noticeably: every short answer of
// the device may wait that long in the adapter.
inline constexpr int kSlowAdapterTimerMs = 2;

// "granted", "already on", "refused (reason)", "not asked".
std::string DescribeLowLatencyRequest(const CAdapterLatency& latency);

// One sentence for the user: how to lower the latency of the adapter at portPath on this platform
// (the sysfs file or the Device Manager's page, --set-latency), or, where the timer is already
// low, where else the delay comes from.
std::string LatencyFixAdvice(const std::string& portPath, const CAdapterLatency& latency);
