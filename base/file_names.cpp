#include "base/file_names.h"

#include <array>
#include <cctype>

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The digit after COM or LPT: 0 to 9, or a superscript 1, 2 or 3 (UTF-8, or the single byte of
// the Windows code pages).
bool IsPortDigit(std::string_view digit) {
    constexpr std::array<std::string_view, 6> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3",
                                                               "\xB9",     "\xB2",     "\xB3"};
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') {
        return true;
    }
    for (std::string_view superscript : kSuperscripts) {
        if (digit == superscript) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsWindowsDeviceName(std::string_view fileName) {
    // What Windows compares: the name up to its first dot (or a stream's colon), without the
    // spaces before that.
    std::string_view base = fileName.substr(0, fileName.find_first_of(".:"));
    while (!base.empty() && base.back() == ' ') {
        base.remove_suffix(1);
    }
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (SameLetters(base, device)) {
            return true;
        }
    }
    if (base.size() < 4) {
        return false;
    }
    const std::string_view prefix = base.substr(0, 3);
    return (SameLetters(prefix, "COM") || SameLetters(prefix, "LPT")) &&
           IsPortDigit(base.substr(3));
}

std::string DeviceSafeFileName(const std::string& stem, std::string_view qualifier,
                               std::string_view ending) {
    std::string name = stem;
    name += ending;
    if (!IsWindowsDeviceName(name)) {
        return name;
    }
    name = stem;
    name += '-';
    name += qualifier;
    name += ending;
    return name;
}
