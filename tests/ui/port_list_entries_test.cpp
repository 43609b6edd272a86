// The Windows dialog's port list: COM1 to COM9, then the ports Windows has above them, in number
// order, each with the device manager's friendly name where there is one.
#include "ui/win32/port_list_entries.h"

#include <gtest/gtest.h>

namespace {

const std::vector<std::string> kOffered = {"COM1", "COM2", "COM3", "COM4", "COM5",
                                           "COM6", "COM7", "COM8", "COM9"};

std::vector<std::string> Texts(const std::vector<CPortListEntry>& entries) {
    std::vector<std::string> texts;
    for (const CPortListEntry& entry : entries) {
        texts.push_back(entry.Text);
    }
    return texts;
}

TEST(PortListEntries, NoPortsPresentOffersComOneToNineByTheirNames) {
    const auto entries = MakePortListEntries(kOffered, {}, 25);
    EXPECT_EQ(Texts(entries), kOffered);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].TableIndex, static_cast<int>(i));
    }
}

TEST(PortListEntries, PresentPortsAreNamedAndOrderedByNumberNotByText) {
    // As Windows lists them: in no particular order, some without a friendly name.
    const std::vector<CPresentPort> present = {
        {"COM12", "USB Serial Port (COM12)"},
        {"COM3", "Communications Port (COM3)"},
        {"COM10", ""},
        {"COM25", "Prolific USB-to-Serial Comm Port (COM25)"}};
    const auto entries = MakePortListEntries(kOffered, present, 25);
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
    EXPECT_EQ(entries[10].TableIndex, 11);  // COM12 opens the table's COM12
    EXPECT_EQ(entries[11].TableIndex, 24);
}

TEST(PortListEntries, PortsTheTableCannotOpenAreLeftOut) {
    const std::vector<CPresentPort> present = {{"COM26", "USB Serial Port (COM26)"},
                                               {"COM0", ""},
                                               {"LPT1", ""},
                                               {"COMX", ""},
                                               {"com11", "lower case (COM11)"}};
    const auto entries = MakePortListEntries(kOffered, present, 25);
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries.back().Text, "COM11  lower case (COM11)");  // named as the table names it
    EXPECT_EQ(entries.back().TableIndex, 10);
}

}  // namespace
