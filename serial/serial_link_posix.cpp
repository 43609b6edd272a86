// Placeholder: the serial port is being written.
#include "serial/serial_link.h"

struct CSerialLink::Waker {};
CSerialLink::CSerialLink(CMessagePresenter* presenter) : BaudRates{}, PortHandle(-1), Presenter(presenter) {}
CSerialLink::CSerialLink(const std::vector<std::string>& ports, CMessagePresenter* presenter)
    : BaudRates{}, PortHandle(-1), PortsGiven(true), Presenter(presenter) {
    for (std::size_t i = 0; i < ports.size() && i < PortNames.size(); ++i) PortNames[i] = ports[i];
}
CSerialLink::~CSerialLink() = default;
void CSerialLink::Open(int, int) {}
void CSerialLink::Close() {}
bool CSerialLink::IsOpen() const { return false; }
std::string CSerialLink::LastOpenError() const { return OpenError; }
std::uint16_t CSerialLink::Read(std::uint8_t*, std::uint32_t) { return 0; }
void CSerialLink::Write(const std::uint8_t*, std::uint32_t) {}
bool CSerialLink::WaitForInput(int) { return false; }
void CSerialLink::Wake() {}
