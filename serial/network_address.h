// A serial port on a serial server, named by a URL: "rfc2217://HOST:PORT" (telnet with the
// serial settings of RFC 2217) or "socket://HOST:PORT" (raw TCP at the server's own line
// settings). HOST is an IPv4 address, an IPv6 address in brackets or a host name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class ENetworkProtocol {
    Rfc2217,  // telnet; the rate and the frame are negotiated with the server
    RawTcp,   // the bytes as they are; the line runs as the server has it set up
};

struct CNetworkAddress {
    ENetworkProtocol Protocol = ENetworkProtocol::RawTcp;
    std::string Host;  // without the brackets of an IPv6 address
    std::uint16_t Port = 0;
    std::string Url;  // as given
};

// True when path starts with one of the network schemes (in any case): such a path is never a
// device, and a malformed one is refused with its reason by ParseNetworkAddress.
bool IsNetworkPortUrl(const std::string& path);

// The URL taken apart; nothing and the reason ("no port number after the host", ...) when it is
// not a well-formed network port URL.
std::optional<CNetworkAddress> ParseNetworkAddress(const std::string& url, std::string& why);
