// What a dialog's port list offers: COM1 to COM9, then the ports of the table above them, in
// number order, each naming the device behind it. Windows' ports take their places by number,
// with the device manager's friendly name; a Linux table has the device path, the USB product
// and the system's console.
#include <gtest/gtest.h>

#include "ports/port_table.h"

namespace {

const std::vector<std::string> kOffered = {"COM1", "COM2", "COM3", "COM4", "COM5",
                                           "COM6", "COM7", "COM8", "COM9"};

std::vector<std::string> Texts(const std::vector<CPortInfo>& entries) {
    std::vector<std::string> texts;
    for (const CPortInfo& entry : entries) {
        texts.push_back(DescribePort(entry, EPortWording::DialogEntry));
    }
    return texts;
}

// The table's entry an entry of the list opens.
int TableIndexOf(const CPortInfo& entry) {
    return ComNumber(entry.ComName) - 1;
}

// A port as Windows lists it.
CPortInfo Listed(const std::string& name, const std::string& friendly) {
    CPortInfo port;
    port.Path = name;
    port.ComName = name;
    port.Product = friendly;
    port.Present = true;
    return port;
}

TEST(PortListEntries, NoPortsPresentOffersComOneToNineByTheirNames) {
    const auto entries = PortListEntries(kOffered, PlaceComPorts({}));
    EXPECT_EQ(Texts(entries), kOffered);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(TableIndexOf(entries[i]), static_cast<int>(i));
        EXPECT_EQ(entries[i].ComName, kOffered[i]);
        EXPECT_EQ(entries[i].Path, "\\\\.\\" + kOffered[i]);  // Windows opens any COM name
    }
}

TEST(PortListEntries, PresentPortsAreNamedAndOrderedByNumberNotByText) {
    // As Windows lists them: in no particular order, some without a friendly name.
    const std::vector<CPortInfo> present = {
        Listed("COM12", "USB Serial Port (COM12)"), Listed("COM3", "Communications Port (COM3)"),
        Listed("COM10", ""), Listed("COM25", "Prolific USB-to-Serial Comm Port (COM25)")};
    const auto entries = PortListEntries(kOffered, PlaceComPorts(present));
    const std::vector<std::string> expected = {"COM1",
                                               "COM2",
                                               "COM3  Communications Port (COM3)",
                                               "COM4",
                                               "COM5",
                                               "COM6",
                                               "COM7",
                                               "COM8",
                                               "COM9",
                                               "COM10",
                                               "COM12  USB Serial Port (COM12)",
                                               "COM25  Prolific USB-to-Serial Comm Port (COM25)"};
    EXPECT_EQ(Texts(entries), expected);
    EXPECT_EQ(TableIndexOf(entries[10]), 11);  // COM12 opens the table's COM12
    EXPECT_EQ(entries[10].Path, "\\\\.\\COM12");
    EXPECT_EQ(TableIndexOf(entries[11]), 24);
}

TEST(PortListEntries, PortsTheTableCannotOpenAreLeftOut) {
    const std::vector<CPortInfo> present = {
        Listed("COM26", "USB Serial Port (COM26)"), Listed("COM0", ""), Listed("LPT1", ""),
        Listed("COMX", ""), Listed("com11", "lower case (COM11)")};
    const auto entries = PortListEntries(kOffered, PlaceComPorts(present));
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(Texts(entries).back(), "COM11  lower case (COM11)");  // named as the table names it
    EXPECT_EQ(TableIndexOf(entries.back()), 10);
}

// A Linux table: the device path and what is behind it; the console says so; a place with no
// device offers its name alone, and a found port past COM9 is offered too.
TEST(PortListEntries, LinuxEntriesNameThePathAndTheDevice) {
    std::vector<CPortInfo> table(11);
    table[0].Path = "/dev/ttyUSB0";
    table[0].Product = "FT232R USB UART";
    table[0].Present = true;
    table[1].Path = "/dev/ttyS0";
    table[1].Console = true;
    table[1].Present = true;
    table[10].Path = "/dev/ttyUSB7";
    table[10].Present = true;
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i].ComName = ComNameOf(static_cast<int>(i));
    }
    const auto entries = PortListEntries(kOffered, table);
    ASSERT_EQ(entries.size(), 10u);
    const std::vector<std::string> texts = Texts(entries);
    EXPECT_EQ(texts[0], "COM1  /dev/ttyUSB0  FT232R USB UART");
    EXPECT_EQ(entries[0].Path, "/dev/ttyUSB0");
    EXPECT_EQ(texts[1], "COM2  /dev/ttyS0  system console");
    EXPECT_EQ(texts[2], "COM3");
    EXPECT_EQ(entries[2].Path, "");
    EXPECT_EQ(texts[9], "COM11  /dev/ttyUSB7");
    EXPECT_EQ(TableIndexOf(entries[9]), 10);
}

}  // namespace
