// How a port is worded wherever it is shown: --list-ports' lines, a dialog's entries, --doctor's
// line and the identity a unit's line and an identity change name; and the COM names.
#include "ports/port_info.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// A Linux port with every USB fact filled in, the base from which other tests change single
// fields. COM1 is the table's index 0, hence the leading 0 in its list line.
CPortInfo Ftdi() {
    CPortInfo port;
    port.Path = "/dev/ttyUSB0";
    port.ComName = "COM1";
    port.VendorId = "0403";
    port.ProductId = "6001";
    port.Manufacturer = "FTDI";
    port.Product = "FT232R USB UART";
    port.SerialNumber = "A10K3XYZ";
    port.Driver = "ftdi_sio";
    port.LatencyTimerMs = 16;
    port.Present = true;
    return port;
}

// Has ids but no serial number or latency timer, so its identity falls back to usb 2e8a:000a and
// its list line ends after the product.
CPortInfo Pico() {
    CPortInfo port;
    port.Path = "/dev/ttyACM0";
    port.ComName = "COM2";
    port.VendorId = "2e8a";
    port.ProductId = "000a";
    port.Manufacturer = "Raspberry Pi";
    port.Product = "Raspberry Pi Pico";  // the maker repeated in the product
    port.Driver = "cdc_acm";
    port.Present = true;
    return port;
}

// Without USB ids, its identity is empty and its adapter wording is the phrase for none.
CPortInfo Uart() {
    CPortInfo port;
    port.Path = "/dev/ttyS0";
    port.ComName = "COM3";
    port.Driver = "serial8250";
    port.Present = true;
    return port;
}

// A port as Windows lists it: named by its COM name, with its friendly name.
CPortInfo WindowsPort() {
    // Path and COM name are the same here, and the friendly name already contains the port's name.
    // No driver is set, and the wordings do not report one as missing.
    CPortInfo port;
    port.Path = "COM12";
    port.ComName = "COM12";
    port.Product = "USB Serial Port (COM12)";
    port.VendorId = "0403";
    port.ProductId = "6001";
    port.SerialNumber = "A10K3XYZ";
    port.LatencyTimerMs = 16;
    port.Present = true;
    return port;
}

// One port, one of the wordings and the exact text expected, spacing included.
struct CWordingCase {
    const char* Name;
    CPortInfo Port;
    EPortWording Wording;
    std::string Expected;
};

// Keeps failure output to the case's name instead of a dump of the whole struct.
void PrintTo(const CWordingCase& c, std::ostream* os) {
    *os << c.Name;
}

// Holds no state of its own; it only ties the parameter type to the suite.
class PortWording : public ::testing::TestWithParam<CWordingCase> {};

TEST_P(PortWording, SaysWhatTheSystemKnows) {
    EXPECT_EQ(DescribePort(GetParam().Port, GetParam().Wording), GetParam().Expected);
}

// Works on its own copy, so a case can vary one fact of a sample port inline. The change is a
// plain function pointer, so the lambdas passed here cannot capture.
CPortInfo With(CPortInfo port, void (*change)(CPortInfo&)) {
    change(port);
    return port;
}

// Groups follow the places a port is shown. List lines start with the table index, right-aligned
// to two characters, but a Windows port's line has no index and leaves out its ids and serial
// number. For a port without USB, Identity gives an empty text and Adapter gives the words no USB
// adapter.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortWording,
    ::testing::Values(
        // --list-ports
        CWordingCase{"ListUsbAdapter", Ftdi(), EPortWording::ListLine,
                     " 0  COM1   /dev/ttyUSB0  usb 0403:6001  FTDI FT232R USB UART  serial "
                     "A10K3XYZ  latency 16 ms"},
        CWordingCase{"ListMakerNotRepeated", Pico(), EPortWording::ListLine,
                     " 1  COM2   /dev/ttyACM0  usb 2e8a:000a  Raspberry Pi Pico"},
        CWordingCase{"ListBuiltInUart", Uart(), EPortWording::ListLine, " 2  COM3   /dev/ttyS0"},
        CWordingCase{"ListConsoleAndStableName",
                     With(Uart(),
                          [](CPortInfo& p) {
                              // COM25 is index 24, which fills both columns, so the line starts
                              // without a blank. The console mark comes before the stable name.
                              p.ComName = "COM25";
                              p.Console = true;
                              p.StableName = "/dev/serial/by-id/x";
                          }),
                     EPortWording::ListLine, "24  COM25  /dev/ttyS0  console  /dev/serial/by-id/x"},
        CWordingCase{"ListWindowsPort", WindowsPort(), EPortWording::ListLine,
                     "COM12  USB Serial Port (COM12)  latency 16 ms"},
        CWordingCase{"ListWindowsPortWithoutName",
                     With(WindowsPort(),
                          [](CPortInfo& p) {
                              // With no friendly name and no timer only the name is left. The USB
                              // ids and serial number are still set, which shows that a Windows
                              // line does not print them.
                              p.Path = p.ComName = "COM3";
                              p.Product.clear();
                              p.LatencyTimerMs.reset();
                          }),
                     EPortWording::ListLine, "COM3"},
        // A dialog's port list
        CWordingCase{"EntryUsbAdapter", Ftdi(), EPortWording::DialogEntry,
                     "COM1  /dev/ttyUSB0  FT232R USB UART"},
        CWordingCase{"EntryConsole", With(Uart(), [](CPortInfo& p) { p.Console = true; }),
                     EPortWording::DialogEntry, "COM3  /dev/ttyS0  system console"},
        CWordingCase{"EntryNoDevice", With(CPortInfo(), [](CPortInfo& p) { p.ComName = "COM5"; }),
                     EPortWording::DialogEntry, "COM5"},
        CWordingCase{"EntryWindowsPortByDevicePath",
                     With(WindowsPort(), [](CPortInfo& p) { p.Path = "\\\\.\\COM12"; }),
                     EPortWording::DialogEntry, "COM12  USB Serial Port (COM12)"},
        // --doctor
        CWordingCase{"DoctorUsbAdapter", Ftdi(), EPortWording::Doctor,
                     "FT232R USB UART, usb 0403:6001, driver ftdi_sio, latency timer 16 ms "
                     "(varnel-flash asks the driver for 1 ms while it updates)"},
        CWordingCase{"DoctorConsoleWithoutDriver",
                     With(Uart(),
                          [](CPortInfo& p) {
                              // A Linux port that is present but has no driver says so in words,
                              // where a Windows port without one does not mention it.
                              p.Driver.clear();
                              p.Console = true;
                          }),
                     EPortWording::Doctor, "no driver known, the system's console"},
        CWordingCase{"DoctorMissing", With(Uart(), [](CPortInfo& p) { p.Present = false; }),
                     EPortWording::Doctor, "not present"},
        CWordingCase{"DoctorWindowsPort", WindowsPort(), EPortWording::Doctor,
                     "USB Serial Port (COM12), FTDI latency timer 16 ms"},
        CWordingCase{"DoctorWindowsPortUnnamed",
                     With(WindowsPort(),
                          [](CPortInfo& p) {
                              // With neither a friendly name nor a timer, the line falls back to a
                              // general phrase so that it is not blank.
                              p.Product.clear();
                              p.LatencyTimerMs.reset();
                          }),
                     EPortWording::Doctor, "serial port"},
        CWordingCase{"DoctorWindowsPortNotListed",
                     With(CPortInfo(), [](CPortInfo& p) { p.Path = p.ComName = "COM13"; }),
                     EPortWording::Doctor, "not in Windows' list"},
        // The identity of a unit's line and of an identity change
        CWordingCase{"IdentityBySerial", Ftdi(), EPortWording::Identity, "serial A10K3XYZ"},
        CWordingCase{"IdentityByIds", Pico(), EPortWording::Identity, "usb 2e8a:000a"},
        CWordingCase{"IdentityNone", Uart(), EPortWording::Identity, ""},
        CWordingCase{"AdapterInFull", Ftdi(), EPortWording::Adapter,
                     "usb 0403:6001 serial A10K3XYZ"},
        CWordingCase{"AdapterNone", Uart(), EPortWording::Adapter, "no USB adapter"}),
    [](const ::testing::TestParamInfo<CWordingCase>& info) {
        // Becomes part of the test's name, so it must be unique and made of letters and digits.
        return std::string(info.param.Name);
    });

// An empty result means the same adapter is still there. Otherwise the text names the new adapter
// first and the chosen one second, both in the Adapter wording.
TEST(IdentityChange, NamesBothOnlyWhenTheAdapterDiffers) {
    const CPortInfo chosen = Ftdi();
    CPortInfo sameAdapter = chosen;
    sameAdapter.Product = "renamed";  // only the ids and the serial number identify it
    sameAdapter.LatencyTimerMs = 1;
    EXPECT_EQ(IdentityChange("/dev/ttyUSB3", chosen, sameAdapter), "");
    CPortInfo other = chosen;
    // The ids stay equal, so the serial number alone is enough to tell two adapters of one model
    // apart.
    other.SerialNumber = "B20X0001";
    EXPECT_EQ(IdentityChange("/dev/ttyUSB3", chosen, other),
              "identity changed: /dev/ttyUSB3 is now usb 0403:6001 serial B20X0001, it was chosen "
              "as usb 0403:6001 serial A10K3XYZ; not flashed");
    // A port with nothing known of it also counts as a change, and is worded as no USB adapter.
    EXPECT_EQ(IdentityChange("/dev/ttyUSB3", chosen, CPortInfo{}),
              "identity changed: /dev/ttyUSB3 is now no USB adapter, it was chosen as usb "
              "0403:6001 serial A10K3XYZ; not flashed");
}

TEST(ComNames, NumbersAndNamesOfTheTable) {
    // The index counts from 0 and the COM number from 1, so index 24 is COM25 and ComNumber gives
    // 25. COM9 and COM10 cover the step from one digit to two.
    const std::vector<std::pair<int, std::string>> names = {
        {0, "COM1"}, {8, "COM9"}, {9, "COM10"}, {24, "COM25"}};
    for (const auto& [index, name] : names) {
        EXPECT_EQ(ComNameOf(index), name);
        EXPECT_EQ(ComNumber(name), index + 1);
    }
    // Case does not matter when a name is read.
    EXPECT_EQ(ComNumber("com7"), 7);
    // 0 means not a COM name, which works because COM numbers start at 1. Missing digits, letters
    // in their place, four digits and other prefixes are all refused.
    for (const char* other : {"COM", "COMX", "COM1234", "LPT1", "/dev/ttyS0"}) {
        EXPECT_EQ(ComNumber(other), 0) << other;
    }
    // Only the Windows device prefix is cut off; a name without it, Linux paths included, comes
    // back unchanged.
    EXPECT_EQ(BareComName("\\\\.\\COM12"), "COM12");
    EXPECT_EQ(BareComName("COM12"), "COM12");
    EXPECT_EQ(BareComName("/dev/ttyUSB0"), "/dev/ttyUSB0");
}

}  // namespace
