// The platform-neutral half of the link: tables, names and how set-up failures are reported.
#include "serial/serial_link.h"

#include "base/log.h"
#include "serial/network_port.h"  // the destructor ends a network port
#include "serial/port_table.h"

CSerialLink::CSerialLink() : PortHandle(kNoPort), WakeSource(CreateWaker()) {}

CSerialLink::~CSerialLink() {
    Close();
    DestroyWaker(WakeSource);
}

std::string CSerialLink::PortDisplayName(int portIndex) {
    return "COM" + std::to_string(portIndex + 1);
}

std::string CSerialLink::PortFailure() const {
    std::lock_guard<std::mutex> guard(FailureLock);
    return FailureReason;
}

void CSerialLink::NoteFailure(const std::string& reason) {
    {
        std::lock_guard<std::mutex> guard(FailureLock);
        if (Failed.load()) {
            return;
        }
        FailureReason = reason;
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
                                        const std::string& reason) {
    Log("[SerialLink] %s: %s\n", what.c_str(), reason.c_str());
    CPortOpenError error;
    error.Message = userMessage;
    error.Detail = what + ": " + reason;
    error.Reason = reason;
    return error;
}

CPortOpenError CSerialLink::CheckOpenRequest(const std::string& path, std::uint32_t baudRate) {
    if (!path.empty() && baudRate != 0) {
        return {};
    }
    return OpenFailure(kUnableToOpen,
                       "open " + (path.empty() ? std::string("(no device)") : path) + " at " +
                           std::to_string(baudRate) + " bit/s",
                       path.empty() ? "no such port" : "no such baud rate");
}

std::uint16_t CSerialLink::Read(std::uint8_t* buffer, std::uint32_t maxCount) {
    return ReadWithin(buffer, maxCount, kReadWindowMs);
}

std::uint16_t CSerialLink::ReadPending(std::uint8_t* buffer, std::uint32_t maxCount) {
    return ReadWithin(buffer, maxCount, 0);
}
