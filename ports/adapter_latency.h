// What holds the device's answers back on their way to the host, as the system tells it when the
// port is opened: the low-latency request the link makes (Linux: ASYNC_LOW_LATENCY, which an FTDI
// driver turns into a 1 ms latency timer), the adapter's latency timer in force (Linux: sysfs;
// Windows: the FTDI driver's registry value), how a user of this platform lowers it, and setting
// it where the system keeps it as a setting (Windows).
#pragma once

#include <optional>
#include <string>

enum class ELowLatencyRequest {
    NotAsked,    // the platform has no such request (Windows: the timer is a registry setting)
    Granted,     // the driver took it; the port's flags are restored when it is closed
    AlreadySet,  // the flag was set before the port was opened: left as it was
    Refused,     // refused (a pty: ENOTTY; some drivers: EINVAL), or not kept by the driver
};

// The reason a port with no serial driver behind it (a pseudo-terminal) refuses the request.
inline constexpr char kNotASerialDevice[] = "not a serial device";

struct CAdapterLatency {
    ELowLatencyRequest Request = ELowLatencyRequest::NotAsked;
    std::string RefusedBecause;  // the system's reason when Refused
    std::optional<int> TimerMs;  // the adapter's latency timer in force; none: the system has none
};

// An adapter timer above this many milliseconds costs an update noticeably: every short answer of
// the device may wait that long in the adapter.
inline constexpr int kSlowAdapterTimerMs = 2;

// The latency timer now in force of the adapter behind the port at path, where the system shows
// it (Linux: the driver's sysfs file; Windows: the FTDI driver's registry value, its default
// when the value is missing); none otherwise.
std::optional<int> ReadAdapterTimer(const std::string& path);

enum class ESetLatency {
    Done,
    NotAnFtdiPort,     // no FTDI adapter has that port: nothing to set
    NotAdministrator,  // the registry value needs an administrator: nothing changed
    Failed,            // the write failed: nothing changed
    Unsupported,       // the system keeps no such setting (Linux: the link asks at each open)
};
struct CSetLatencyResult {
    ESetLatency Result = ESetLatency::Failed;
    std::optional<int> PreviousMs;
    std::string Reason;  // the system's words for Failed
};
// Windows: writes the FTDI driver's LatencyTimer (1 to 255 ms) of the adapter on port ("COM12" or
// "\\.\COM12"), taken when the port is next opened (some drivers: when the adapter is plugged
// in again). Elsewhere: Unsupported, nothing changed.
CSetLatencyResult SetAdapterTimer(const std::string& port, int ms);

// "granted", "already on", "refused (reason)", "not asked".
std::string DescribeLowLatencyRequest(const CAdapterLatency& latency);

// One sentence for the user: how to lower the latency of the adapter at portPath on this platform
// (the sysfs file or the Device Manager's page, --set-latency), or, where the timer is already
// low, where else the delay comes from.
std::string LatencyFixAdvice(const std::string& portPath, const CAdapterLatency& latency);
