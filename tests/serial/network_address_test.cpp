// Which names are ports on serial servers, and how their URLs are read or refused.
#include "serial/network_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A table of URLs is run through ParseNetworkAddress, and each row gives either the parts expected
// or a piece of the reason for the refusal. IsNetworkPortUrl, which decides whether a name is a
// URL at all, is tried on the same rows and on names that must be left to other kinds of port.
struct CUrlCase {
    const char* Url;
    bool Valid;
    ENetworkProtocol Protocol;
    const char* Host;
    std::uint16_t Port;
    const char* Why;  // part of the reason for a refused one
};

TEST(NetworkAddressTest, UrlsAreReadOrRefusedWithTheirReason) {
    constexpr auto kTelnet = ENetworkProtocol::Rfc2217;
    constexpr auto kRaw = ENetworkProtocol::RawTcp;
    // The port is whatever follows the host's colon, taken whole, so "20x" and "2217/path" fail as
    // numbers. An IPv6 address needs its brackets because its own colons could not be told from
    // the one before the port.
    const std::vector<CUrlCase> cases = {
        {"rfc2217://127.0.0.1:2217", true, kTelnet, "127.0.0.1", 2217, ""},
        {"socket://lab-bench.example:4001", true, kRaw, "lab-bench.example", 4001, ""},
        {"RFC2217://[::1]:65535", true, kTelnet, "::1", 65535, ""},
        {"socket://[fe80::1%eth0]:1", true, kRaw, "fe80::1%eth0", 1, ""},
        {"rfc2217://127.0.0.1", false, kTelnet, "", 0, "no port number"},
        {"rfc2217://:2217", false, kTelnet, "", 0, "no host"},
        {"socket://host:0", false, kRaw, "", 0, "from 1 to 65535"},
        {"socket://host:65536", false, kRaw, "", 0, "from 1 to 65535"},
        {"socket://host:20x", false, kRaw, "", 0, "from 1 to 65535"},
        {"rfc2217://host:2217/path", false, kTelnet, "", 0, "from 1 to 65535"},
        {"rfc2217://[::1:2217", false, kTelnet, "", 0, "closing bracket"},
        {"rfc2217://[lab]:2217", false, kTelnet, "", 0, "not an IPv6 address"},
        {"rfc2217://::1:2217", false, kTelnet, "", 0, "in brackets"},
        {"socket://user@host:23", false, kRaw, "", 0, "a host name with a '@'"},
    };
    for (const CUrlCase& c : cases) {
        SCOPED_TRACE(c.Url);
        // Malformed URLs count as network ports too; that way they are refused with a reason about
        // the URL and not tried as device paths.
        EXPECT_TRUE(IsNetworkPortUrl(c.Url));
        std::string why;
        const std::optional<CNetworkAddress> address = ParseNetworkAddress(c.Url, why);
        // This must stop the test, because the lines below dereference the address.
        ASSERT_EQ(address.has_value(), c.Valid) << why;
        if (c.Valid) {
            EXPECT_EQ(address->Protocol, c.Protocol);
            EXPECT_EQ(address->Host, c.Host);
            EXPECT_EQ(address->Port, c.Port);
            // The URL is kept as it was typed, capitals in the scheme included, while Host has
            // lost its brackets.
            EXPECT_EQ(address->Url, c.Url);
        } else {
            EXPECT_NE(why.find(c.Why), std::string::npos) << why;
        }
    }
}

TEST(NetworkAddressTest, DevicePathsAreNoNetworkPorts) {
    for (const char* path : {"/dev/ttyUSB0", "COM3", "\\\\.\\COM12", "rfc2217:/host:1",
                             "tcp://host:1", "/dev/serial/by-id/usb-socket://x"}) {
        EXPECT_FALSE(IsNetworkPortUrl(path)) << path;
    }
}

}  // namespace
