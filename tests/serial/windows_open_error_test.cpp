// The words a Windows user reads for a COM port that did not open, by Windows' error numbers.
#include "serial/windows_open_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WindowsOpenErrorWords, TheUsualCausesInTheUsersWords) {
    const struct {
        unsigned long error;
        const char* words;
    } cases[] = {
        {2, "no such port: see Device Manager > Ports (COM & LPT)"},    // ERROR_FILE_NOT_FOUND
        {3, "no such port: see Device Manager > Ports (COM & LPT)"},    // ERROR_PATH_NOT_FOUND
        {433, "no such port: see Device Manager > Ports (COM & LPT)"},  // ERROR_NO_SUCH_DEVICE
        {5, "in use by another program: close it (a terminal, another updater), then try again"},
        {32, "in use by another program: close it (a terminal, another updater), then try again"},
        {31, "the port's adapter does not answer: unplug it, plug it in again and choose its port"},
        {1167,
         "the port's adapter does not answer: unplug it, plug it in again and choose its port"},
        {87, ""},  // ERROR_INVALID_PARAMETER: the system's own words say it best
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowsOpenErrorWords(c.error), c.words) << c.error;
    }
}

}  // namespace
