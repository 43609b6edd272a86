/*
 * Builds the sentence in one left-to-right pass over the pattern, appending either a whole number
 * or a single character, so inserted digits are not scanned again.
 */
#include "ui/sentence_format.h"

#include <cstring>

std::string FormatSentence(const char* pattern, std::initializer_list<std::int32_t> arguments) {
    std::string sentence;
    const std::size_t length = std::strlen(pattern);
    for (std::size_t i = 0; i < length;) {
        // A placeholder is exactly five characters: '%', a digit 1-9, "!d!".
        const bool placeholder = pattern[i] == '%' && i + 4 < length && pattern[i + 1] >= '1' &&
                                 pattern[i + 1] <= '9' &&
                                 std::strncmp(pattern + i + 2, "!d!", 3) == 0;
        if (placeholder) {
            const std::size_t position = static_cast<std::size_t>(pattern[i + 1] - '1');
            // With two arguments, "%3!d!" gives position 2, which fails this test: its '%' is
            // copied as plain text and the other four characters follow one by one.
            if (position < arguments.size()) {
                sentence += std::to_string(arguments.begin()[position]);
                i += 5;
                continue;
            }
        }
        sentence += pattern[i];
        ++i;
    }
    return sentence;
}
