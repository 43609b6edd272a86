/*
 * Checks in one table that FormatSentence puts the Nth argument, as a signed decimal, in place of
 * %N!d! and copies through text that misses that form or names an absent argument.
 */
#include "ui/sentence_format.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct SentenceCase {
    const char* Pattern;
    // Only refers to the braced values, which live as long as the cases array they initialise, so
    // no copy may outlive it.
    std::initializer_list<std::int32_t> Arguments;
    const char* Expected;
};

TEST(FormatSentence, FillsPositionalPlaceholdersAsSignedDecimals) {
    const SentenceCase cases[] = {
        {"Bootloader firmware version %1!d!.%2!d!", {1, 5}, "Bootloader firmware version 1.5"},
        {"Bootloader firmware version %1!d!.%2!d!",
         {-1, -128},
         "Bootloader firmware version -1.-128"},
        {"%2!d! before %1!d!", {1, 2}, "2 before 1"},
        {"%1!d% and %1!d!", {7}, "%1!d% and 7"},
        {"size %1!d! bytes", {INT32_MIN}, "size -2147483648 bytes"},
        {"Receive error FPGA, code=%1!d!", {-2}, "Receive error FPGA, code=-2"},
        {"no placeholder", {3}, "no placeholder"},
        {"missing %2!d! argument", {3}, "missing %2!d! argument"},
        {"%1!x! is not a placeholder", {3}, "%1!x! is not a placeholder"},
        {"cut short %1!d", {3}, "cut short %1!d"},
        {"ends with %", {3}, "ends with %"},
        {"%1!d!", {42}, "42"},
    };
    for (const SentenceCase& c : cases) {
        // The pattern is printed on a mismatch because the rows have no name.
        EXPECT_EQ(FormatSentence(c.Pattern, c.Arguments), c.Expected) << c.Pattern;
    }
}

}  // namespace
