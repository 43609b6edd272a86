// The serial link's operations on a port on a serial server: the platform backends hand over to
// these while the link holds a CNetworkPort, and the connection's failures become the port's.
#include <algorithm>

#include "base/log.h"
#include "serial/network_port.h"
#include "serial/serial_link.h"

// Connects a CNetworkPort from the URL and stores it in Network, which the backends test to route
// reads, writes and waits here. Each of these operations calls the port first, then hands any
// failure it takes from it to NoteFailure, and still returns what the call achieved. They expect
// Network to be set.
CPortOpenError CSerialLink::OpenNetwork(const std::string& url, std::uint32_t baudRate) {
    std::string why;
    std::optional<CNetworkAddress> address = ParseNetworkAddress(url, why);
    if (!address) {
        return OpenFailure(kUnableToOpen, url, why);
    }
    auto port = std::make_unique<CNetworkPort>(std::move(*address));
    CNetworkOpenFailure failure;
    if (!port->Open(baudRate, failure)) {
        return OpenFailure(failure.SettingsRefused ? kErrorSetting : kUnableToOpen, url,
                           failure.Reason);
    }
    // Handed over only once open: on the failure returns above, the local pointer destroys the
    // port and the link stays closed.
    Network = std::move(port);
    OpenPath = url;
    OpenRate = baudRate;
    Latency = CAdapterLatency{};  // an adapter behind the server is the server's to set up
    LowLatencySetByUs = false;
    return {};
}

void CSerialLink::CloseNetwork() {
    // Does nothing when Network is already null, so Close can call it for a device port too.
    Network.reset();
}

std::optional<double> CSerialLink::GetRoundTripMs() const {
    if (Network == nullptr) {
        return std::nullopt;
    }
    return Network->RoundTripMs();
}

std::uint16_t CSerialLink::ReadNetwork(std::uint8_t* buffer, std::uint32_t maxCount, int windowMs) {
    if (buffer == nullptr || maxCount == 0) {
        return 0;
    }
    // The cap keeps the count within the 16-bit result: for a maxCount of 70000 it asks for 65535,
    // since 65536 would come back as 0.
    const std::size_t got =
        Network->Read(buffer, std::min<std::uint32_t>(maxCount, 0xFFFF), std::max(windowMs, 0));
    if (const std::string failure = Network->TakeFailure(); !failure.empty()) {
        NoteFailure(failure);
    }
    LastReadCount = static_cast<std::uint32_t>(got);
    return static_cast<std::uint16_t>(got);
}

bool CSerialLink::WriteNetwork(const std::uint8_t* buffer, std::uint32_t count) {
    if (buffer == nullptr || count == 0) {
        return false;
    }
    const bool written = Network->Write(buffer, count);
    // A false result with no failure to take leaves the port counted as working, like a write
    // time-out on a device.
    if (const std::string failure = Network->TakeFailure(); !failure.empty()) {
        Log("[SerialLink] write of %u bytes failed\n", static_cast<unsigned>(count));
        NoteFailure(failure);
    }
    return written;
}

bool CSerialLink::WaitForNetworkInput(int timeoutMs, NativeHandle wake, bool& woken) {
    const ENetworkWait end = Network->Wait(std::max(timeoutMs, 0), wake);
    if (const std::string failure = Network->TakeFailure(); !failure.empty()) {
        NoteFailure(failure);
    }
    woken = end == ENetworkWait::Woken;
    // Every end but a time-out counts as early, a wake included.
    return end != ENetworkWait::TimedOut;
}
