// Which names Windows takes for devices, and the names made from ports never being one.
#include "base/file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The rows fix what decides: the part before the first dot or colon, without trailing spaces and
// whatever its case. COM1.tar.gz is thus COM1, a device, while COM10 has a digit too many. The
// bytes C2 B9 are a superscript one in UTF-8, which Windows counts as a digit here.
TEST(WindowsDeviceName, TheReservedNamesWithAnyExtensionInAnyCase) {
    const struct {
        const char* name;
        bool device;
    } cases[] = {
        {"COM5", true},
        {"com5.log", true},
        {"COM1.tar.gz", true},
        {"COM0", true},
        {"LPT9.txt", true},
        {"Nul", true},
        {"CON", true},
        {"aux.log", true},
        {"PRN", true},
        {"CONOUT$", true},
        {"COM5 .log", true},
        {"NUL:stream", true},
        {"COM\xC2\xB9.log", true},
        {"COM10.log", false},
        {"COM5-trace.log", false},
        {"2-COM5.log", false},
        {"COM", false},
        {"COMA.log", false},
        {"CONSOLE.log", false},
        {"ttyUSB0.log", false},
        {"NULL", false},
        {"", false},
        {".log", false},
        {"LPT12", false},
        {"COM5x.log", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsWindowsDeviceName(c.name), c.device) << c.name;
    }
}

TEST(DeviceSafeFileName, EveryLowComPortGetsTheQualifierOthersStayAsTheyAre) {
    for (int n = 0; n <= 9; ++n) {
        const std::string port = "COM" + std::to_string(n);
        EXPECT_EQ(DeviceSafeFileName(port, "trace", ".log"), port + "-trace.log");
        // The qualifier must join the stem: COM5-trace.log is an ordinary file, but a name such as
        // COM5.trace.log would still be the port.
        EXPECT_FALSE(IsWindowsDeviceName(DeviceSafeFileName(port, "trace", ".log")));
    }
    // Case is ignored in the check but kept in the result.
    EXPECT_EQ(DeviceSafeFileName("lpt1", "trace", ".log"), "lpt1-trace.log");
    EXPECT_EQ(DeviceSafeFileName("COM12", "trace", ".log"), "COM12.log");
    EXPECT_EQ(DeviceSafeFileName("ttyUSB0", "trace", ".log"), "ttyUSB0.log");
}

}  // namespace
