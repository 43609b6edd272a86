/*
 * Judges names as text alone, without touching the disk or keeping state. MemberNameFault runs its
 * tests in a fixed order and returns the reason of the first one that applies, so a name with
 * several faults gets only the earliest. SameFileName is the separate test for two names that
 * would collide where case does not count.
 */
#include "bundle/member_name.h"

#include <array>
#include <cctype>
#include <string_view>

namespace {

constexpr std::size_t kLongestName = 128;

// ASCII letters only, whatever the locale; that is enough for member names, since MemberNameFault
// refuses bytes beyond ASCII.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// CON, PRN, AUX, NUL, COM1..9, LPT1..9, with or without an extension: Windows opens the device.
bool IsWindowsDeviceName(const std::string& name) {
    // The stem ends at the first dot, so "NUL.tar.gz" gives "nul" and is caught, while "com10" has
    // five characters and passes.
    std::string stem;
    for (const char c : name.substr(0, name.find('.'))) {
        stem += Lower(c);
    }
    static constexpr std::array<std::string_view, 4> kDevices = {"con", "prn", "aux", "nul"};
    for (const std::string_view device : kDevices) {
        if (stem == device) {
            return true;
        }
    }
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// Splits at both separators and compares whole segments: "a/../b" gives "a", "..", "b" and is
// refused, while "..x" is an ordinary segment.
bool LeavesTheFolder(const std::string& name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string segment =
            name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment == "..") {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

std::optional<std::string> MemberNameFault(const std::string& name) {
    // Must come first: front() and back() below need at least one character.
    if (name.empty()) {
        return std::string("an empty name");
    }
    if (LeavesTheFolder(name)) {
        return std::string("it leaves the bundle (..)");
    }
    if (name.front() == '/') {
        return std::string("an absolute path");
    }
    // The cast matters because isalpha is undefined for a negative char.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
        return std::string("a drive letter");
    }
    if (name.find('\\') != std::string::npos) {
        return std::string("a backslash (a Windows path)");
    }
    if (name.find('/') != std::string::npos) {
        return std::string("a folder: members are plain file names");
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F ||
            std::string_view(":*?\"<>|").find(c) != std::string_view::npos) {
            return std::string(
                "a character some systems refuse in file names (: * ? \" < > |, a "
                "control character or one beyond ASCII)");
        }
    }
    if (name.front() == '.' || name.front() == ' ' || name.back() == '.' || name.back() == ' ') {
        return std::string("a name that starts or ends with a dot or a space");
    }
    // Only ASCII is left by now, so the size in bytes is the number of characters.
    if (name.size() > kLongestName) {
        return std::string("longer than ")
            .append(std::to_string(kLongestName))
            .append(" characters");
    }
    if (IsWindowsDeviceName(name)) {
        return std::string("a device name on Windows");
    }
    return std::nullopt;
}

bool SameFileName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}
