/*
 * Parses the text of --port into a CPortSelector and supplies the glob matching that selectors
 * rely on. ParsePortSelector tries the forms from the most specific to the most general: the fixed
 * word, the two prefixes, a URL, a plain path and finally a glob. GlobMatches walks pattern and
 * text side by side and leaves bracket sets to MatchSet. Parsing checks only the form of the text;
 * whether a port exists is not looked at here.
 */
#include "ports/port_selector.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/ascii.h"

namespace {

bool IsHexId(const std::string& text) {
    // Accepts capitals as well; the parser lowers the ids after this check. Taking unsigned char
    // keeps isxdigit defined for bytes above 127.
    return text.size() == 4 && std::all_of(text.begin(), text.end(),
                                           [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Matches the set that begins at pattern[p] ('['); sets end to the position after its ']'.
// False in matched when c is not in it; nothing when the '[' opens no set (it is then literal).
std::optional<bool> MatchSet(const std::string& pattern, std::size_t p, char c, std::size_t& end) {
    std::size_t i = p + 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) {
        ++i;
    }
    bool matched = false;
    bool first = true;
    for (; i < pattern.size(); ++i) {
        // A ']' right after the '[' or the negation sign is a member of the set, not its end:
        // "[]a]" matches ']' or 'a'.
        if (pattern[i] == ']' && !first) {
            end = i + 1;
            return matched != negated;
        }
        first = false;
        // A range needs a character on both sides of the '-', so in "[a-]" the '-' stands for
        // itself. For "[a-z]", i goes from 1 to 3 here and the loop moves it on to the ']' at 4.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            matched = matched || (pattern[i] <= c && c <= pattern[i + 2]);
            i += 2;
        } else {
            matched = matched || pattern[i] == c;
        }
    }
    // The pattern ended without a closing ']', as in "[ab"; end is left as the caller set it.
    return std::nullopt;
}

}  // namespace

bool IsPortUrl(const std::string& text) {
    const std::size_t separator = text.find("://");
    // An empty scheme ("://x") and one that does not begin with a letter are refused, which also
    // keeps absolute paths out, since they begin with '/'.
    if (separator == std::string::npos || separator == 0 ||
        std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
        return false;
    }
    return std::all_of(text.begin(), text.begin() + static_cast<long>(separator), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
    });
}

bool HasGlobCharacters(const std::string& text) {
    return text.find_first_of("*?[") != std::string::npos;
}

bool GlobMatches(const std::string& pattern, const std::string& text) {
    // Iterative matching with one backtrack point for the last '*': linear in practice, and no
    // pattern can make it recurse deeply.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starP = std::string::npos;
    std::size_t starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first matches nothing. Its place and the current text position are kept, so
            // a later mismatch can come back and give it one more character.
            starP = p++;
            starT = t;
            continue;
        }
        if (p < pattern.size()) {
            std::size_t end = p + 1;
            bool step = false;
            if (pattern[p] == '?') {
                step = true;
            } else if (pattern[p] == '[') {
                const std::optional<bool> inSet = MatchSet(pattern, p, text[t], end);
                // Without a valid set the '[' is compared as an ordinary character, and the step
                // is then one pattern character long.
                step = inSet ? *inSet : text[t] == '[';
                if (!inSet) {
                    end = p + 1;
                }
            } else {
                step = pattern[p] == text[t];
            }
            if (step) {
                p = end;
                ++t;
                continue;
            }
        }
        if (starP == std::string::npos) {
            return false;
        }
        // Lets the last star take one more character and retries what follows it. With "*ab" and
        // "aab", 'b' fails against the second 'a'; the star then takes the first 'a' and "ab" fits
        // the rest.
        p = starP + 1;
        t = ++starT;
    }
    // The text is used up, so what is left of the pattern can match only if it is all stars.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::optional<CPortSelector> ParsePortSelector(const std::string& text, std::string& reason) {
    CPortSelector selector;
    // The text as given is kept for every kind, because messages name a selector by it.
    selector.Text = text;
    if (text.empty()) {
        reason = "the PATH is empty";
        return std::nullopt;
    }
    if (text == "all") {
        selector.Kind = EPortSelectorKind::All;
        return selector;
    }
    if (text.rfind("serial:", 0) == 0) {
        selector.Kind = EPortSelectorKind::UsbSerial;
        selector.Pattern = text.substr(7);
        if (selector.Pattern.empty()) {
            reason = "serial: needs a USB serial number (or a glob of one), e.g. serial:A10K3XYZ";
            return std::nullopt;
        }
        return selector;
    }
    if (text.rfind("usb:", 0) == 0) {
        const std::string ids = text.substr(4);
        const std::size_t colon = ids.find(':');
        // The missing colon is tested first, so the substr calls run with a valid position. A
        // second colon fails too: in "0403:6001:1" the part after the first one is six characters
        // long.
        if (colon == std::string::npos || !IsHexId(ids.substr(0, colon)) ||
            !IsHexId(ids.substr(colon + 1))) {
            reason = "usb: takes VID:PID, each four hex digits, e.g. usb:0403:6001";
            return std::nullopt;
        }
        selector.Kind = EPortSelectorKind::UsbId;
        selector.VendorId = AsciiLower(ids.substr(0, colon));
        selector.ProductId = AsciiLower(ids.substr(colon + 1));
        return selector;
    }
    selector.Pattern = text;
    // Has to come before the glob test: a URL whose host is in brackets contains '[' and would
    // otherwise be taken for a glob.
    if (IsPortUrl(text)) {
        selector.Kind = EPortSelectorKind::Url;
        return selector;
    }
    if (!HasGlobCharacters(text)) {
        selector.Kind = EPortSelectorKind::Path;
        return selector;
    }
    const std::filesystem::path path(text);
    if (HasGlobCharacters(path.parent_path().string())) {
        reason = "a glob may match the last element of a path only, not its folders";
        return std::nullopt;
    }
    if (path.filename().empty()) {
        reason = "a glob must end with the names it matches";
        return std::nullopt;
    }
    selector.Kind = EPortSelectorKind::Glob;
    return selector;
}
