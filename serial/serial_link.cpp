// The platform-neutral half of the link: what every Open does around the backend's part, and how
// set-up failures are reported.
#include "serial/serial_link.h"

#include "base/log.h"
#include "serial/network_address.h"
#include "serial/network_port.h"  // the destructor ends a network port

// Opens the link by clearing the old state first and then branching on the path: a server URL goes
// to OpenNetwork, anything else to OpenDevice. Failures to open are returned as values built by
// OpenFailure. A failure of the open port is kept by NoteFailure under FailureLock until the next
// Open clears it.
CSerialLink::CSerialLink() : PortHandle(kNoPort), WakeSource(CreateWaker()) {}

CSerialLink::~CSerialLink() {
    Close();
    // WaitForInput and Wake use WakeSource without a lock, so no other thread may still be in them
    // here.
    DestroyWaker(WakeSource);
}

std::string CSerialLink::PortFailure() const {
    std::lock_guard<std::mutex> guard(FailureLock);
    return FailureReason;
}

void CSerialLink::NoteFailure(const std::string& reason) {
    {
        std::lock_guard<std::mutex> guard(FailureLock);
        // Tested under the lock, so of two callers at once only one stores its reason and logs it.
        if (Failed.load()) {
            return;
        }
        FailureReason = reason;
        // Set while the lock is held: a thread that sees HasFailed and then asks PortFailure finds
        // the reason already there.
        Failed = true;
    }
    Log("[SerialLink] port failed: %s\n", reason.c_str());
}

void CSerialLink::ClearFailure() {
    std::lock_guard<std::mutex> guard(FailureLock);
    FailureReason.clear();
    Failed = false;
}

CPortOpenError CSerialLink::OpenFailure(const char* userMessage, const std::string& what,
                                        const std::string& reason, const std::string& userWords) {
    if (userWords.empty()) {
        Log("[SerialLink] %s: %s\n", what.c_str(), reason.c_str());
    } else {
        Log("[SerialLink] %s: %s; %s\n", what.c_str(), reason.c_str(), userWords.c_str());
    }
    CPortOpenError error;
    error.Message = userMessage;
    error.Detail = what + ": " + reason;
    error.Reason = userWords.empty() ? reason : userWords;
    return error;
}

CPortOpenError CSerialLink::Open(const std::string& path, std::uint32_t rate) {
    // Runs before the arguments are checked, so even an empty path or a zero rate leaves the link
    // closed.
    Close();
    ClearFailure();
    if (path.empty() || rate == 0) {
        return OpenFailure(kUnableToOpen,
                           "open " + (path.empty() ? std::string("(no device)") : path) + " at " +
                               std::to_string(rate) + " bit/s",
                           path.empty() ? "no such port" : "no such baud rate");
    }
    if (IsNetworkPortUrl(path)) {
        return OpenNetwork(path, rate);
    }
    NativeHandle port = kNoPort;
    if (CPortOpenError error = OpenDevice(path, rate, port); error.IsError()) {
        return error;
    }
    // Stored only after the set-up succeeded; after a failure PortHandle keeps the kNoPort that
    // Close left.
    PortHandle.store(port);
    OpenPath = path;
    OpenRate = rate;
    Log("[SerialLink] opened %s at %u bit/s\n", path.c_str(), static_cast<unsigned>(rate));
    LowerLatency(port, path);
    return {};
}

std::uint16_t CSerialLink::Read(std::uint8_t* buffer, std::uint32_t maxCount) {
    return ReadWithin(buffer, maxCount, kReadWindowMs);
}

std::uint16_t CSerialLink::ReadPending(std::uint8_t* buffer, std::uint32_t maxCount) {
    return ReadWithin(buffer, maxCount, 0);
}
