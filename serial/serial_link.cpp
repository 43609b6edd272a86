// The platform-neutral half of the link: tables, names and how set-up failures are reported.
#include "serial/serial_link.h"

#include "base/log.h"
#include "serial/port_table.h"

CSerialLink::CSerialLink(CMessagePresenter* presenter)
    : BaudRates(kStandardBaudRates),
      PortHandle(kNoPort),
      Presenter(presenter),
      WakeSource(CreateWaker()) {
    RescanPorts();
}

CSerialLink::CSerialLink(const std::vector<std::string>& ports, CMessagePresenter* presenter)
    : PortNames(MakePortTable(ports)),
      BaudRates(kStandardBaudRates),
      PortHandle(kNoPort),
      PortsGiven(true),
      Presenter(presenter),
      WakeSource(CreateWaker()) {}

CSerialLink::~CSerialLink() {
    Close();
    DestroyWaker(WakeSource);
}

std::string CSerialLink::PortDisplayName(int portIndex) {
    return "COM" + std::to_string(portIndex + 1);
}

void CSerialLink::RescanPorts() {
    if (!PortsGiven) {
        PortNames = MakePortTable(DiscoveredPortTable());
    }
}

std::string CSerialLink::LastOpenError() const {
    return OpenError;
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

void CSerialLink::ReportOpenFailure(const char* userMessage, const std::string& what,
                                    const std::string& reason) {
    OpenError = reason;
    Log("[SerialLink] %s: %s\n", what.c_str(), reason.c_str());
    if (Presenter != nullptr) {
        Presenter->ShowFailure(userMessage, what + ": " + reason);
    }
}

std::uint16_t CSerialLink::Read(std::uint8_t* buffer, std::uint32_t maxCount) {
    return ReadWithin(buffer, maxCount, kReadWindowMs);
}

std::uint16_t CSerialLink::ReadPending(std::uint8_t* buffer, std::uint32_t maxCount) {
    return ReadWithin(buffer, maxCount, 0);
}

bool CSerialLink::AcceptSelection(int portIndex, int baudIndex) {
    const bool portKnown = portIndex >= 0 && portIndex < kPortCount &&
                           !PortNames[static_cast<std::size_t>(portIndex)].empty();
    if (portKnown && baudIndex >= 0 && baudIndex < kBaudCount) {
        return true;
    }
    ReportOpenFailure(
        kUnableToOpen,
        "open " + PortDisplayName(portIndex) + " at baud index " + std::to_string(baudIndex),
        portKnown ? "no such baud rate" : "no such port");
    return false;
}
