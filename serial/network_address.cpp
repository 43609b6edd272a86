/*
 * Takes a serial server's URL apart into protocol, host and port, or says why it cannot. The
 * scheme picks the protocol and is cut off; the rest splits into a host, bracketed or plain, and a
 * tail that must be a colon and a decimal port. IsNetworkPortUrl and ParseNetworkAddress share
 * SchemeOf, so a path the first accepts can fail in the second only for what follows the scheme.
 */
#include "serial/network_address.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

struct CScheme {
    std::string_view Prefix;
    ENetworkProtocol Protocol;
};

constexpr CScheme kSchemes[] = {
    {"rfc2217://", ENetworkProtocol::Rfc2217},
    {"socket://", ENetworkProtocol::RawTcp},
};

// The prefix must be in lower case: only the characters of text are folded before the comparison.
bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

const CScheme* SchemeOf(const std::string& url) {
    for (const CScheme& scheme : kSchemes) {
        if (StartsWithNoCase(url, scheme.Prefix)) {
            return &scheme;
        }
    }
    return nullptr;
}

// A decimal port number from 1 to 65535, nothing else.
std::optional<std::uint16_t> PortNumber(std::string_view text) {
    // Five digits keep value below 100000, so it cannot overflow. Leading zeros count: "00080"
    // gives 80, "000080" is refused.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

bool IsHostNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

}  // namespace

bool IsNetworkPortUrl(const std::string& path) {
    return SchemeOf(path) != nullptr;
}

std::optional<CNetworkAddress> ParseNetworkAddress(const std::string& url, std::string& why) {
    const CScheme* scheme = SchemeOf(url);
    if (scheme == nullptr) {
        why = "not a network port (rfc2217://HOST:PORT or socket://HOST:PORT)";
        return std::nullopt;
    }
    const std::string_view rest = std::string_view(url).substr(scheme->Prefix.size());
    CNetworkAddress address;
    address.Protocol = scheme->Protocol;
    address.Url = url;
    std::string_view afterHost;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            why = "an IPv6 address without its closing bracket";
            return std::nullopt;
        }
        // For "[::1]:4000" close is 4, so the host becomes "::1" and afterHost ":4000".
        address.Host = std::string(rest.substr(1, close - 1));
        afterHost = rest.substr(close + 1);
        // Hex digits, colons and dots, then a zone after '%' ("fe80::1%eth0").
        const std::size_t zone = address.Host.find('%');
        const std::string digits = address.Host.substr(0, zone);
        // A '%' needs at least one character after it: "fe80::1%" is refused, while an address
        // with no '%' passes.
        const bool zoneValid =
            zone == std::string::npos ||
            (zone + 1 < address.Host.size() &&
             std::all_of(address.Host.begin() + static_cast<std::ptrdiff_t>(zone) + 1,
                         address.Host.end(), IsHostNameCharacter));
        if (digits.find(':') == std::string::npos ||
            digits.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos ||
            !zoneValid) {
            why = "not an IPv6 address between the brackets";
            return std::nullopt;
        }
    } else {
        // Checked before the split, because "::1:4000" without brackets does not tell where the
        // address ends and the port begins.
        if (std::count(rest.begin(), rest.end(), ':') > 1) {
            why = "an IPv6 address goes in brackets: [::1]:PORT";
            return std::nullopt;
        }
        const std::size_t colon = rest.find(':');
        address.Host = std::string(rest.substr(0, colon));
        // The colon stays in afterHost so that both forms of host share the check below; without a
        // colon it is empty and fails there.
        afterHost = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
        if (address.Host.empty()) {
            why = "no host";
            return std::nullopt;
        }
        for (char c : address.Host) {
            if (!IsHostNameCharacter(c)) {
                why = "a host name with a '" + std::string(1, c) + "'";
                return std::nullopt;
            }
        }
    }
    if (afterHost.empty() || afterHost.front() != ':') {
        why = "no port number after the host (HOST:PORT)";
        return std::nullopt;
    }
    const std::optional<std::uint16_t> port = PortNumber(afterHost.substr(1));
    if (!port) {
        why = "the port is not a number from 1 to 65535";
        return std::nullopt;
    }
    address.Port = *port;
    return address;
}
