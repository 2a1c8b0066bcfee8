// Whom a post counts against: the post-limit key and the forwarded-address rule.
#include <gtest/gtest.h>

#include "server/publish/client_address.h"

namespace jokeserver {
namespace {

// Tables of addresses drive two steps: choosing the client's address behind proxies, and turning
// an address into the identity its posts count under. ClientAddress takes the connecting peer, the
// forwarded header and a TrustedProxies parsed beforehand, and returns one address as text.
// IdentifyClient makes a narrow key and a wider network out of an address, and ClientKey has to
// give that same key. The last test holds the proxy list's parser to what it must refuse and
// accept.
struct IdentityCase {
    const char* address;
    const char* key;
    const char* network;
};

TEST(IdentifyClient, CountsIpv6ByNetworkAndMappedIpv4AsIpv4) {
    // IPv6 is cut to its /64 for the key and its /48 for the network: 2001:db8:1:2::1 and
    // 2001:db8:1:2:ffff:ffff:ffff:ffff share a key, while 2001:db8:1:3::1 shares only their
    // network. Text that is no address stands for itself.
    const IdentityCase cases[] = {
        {"192.0.2.7", "192.0.2.7", "192.0.2.0/24"},
        {"::ffff:192.0.2.7", "192.0.2.7", "192.0.2.0/24"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64", "2001:db8:1::/48"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64", "2001:db8:1::/48"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64", "2001:db8:1::/48"},
        {"2001:db8:1:ff00::1", "2001:db8:1:ff00::/64", "2001:db8:1::/48"},
        {"2001:db8:2::1", "2001:db8:2::/64", "2001:db8:2::/48"},
        {"fe80::1%eth0", "fe80::/64", "fe80::/48"},
        {"127.0.0.1", "loopback", "loopback"},
        {"127.0.0.2", "loopback", "loopback"},
        {"::1", "loopback", "loopback"},
        {"::ffff:127.0.0.1", "loopback", "loopback"},
        {"not an address", "not an address", "not an address"},
    };
    for (const IdentityCase& c : cases) {
        ClientIdentity identity = IdentifyClient(c.address);
        EXPECT_EQ(identity.key, c.key) << c.address;
        EXPECT_EQ(identity.network, c.network) << c.address;
        EXPECT_EQ(ClientKey(c.address), c.key) << c.address;
    }
}

// An empty forwardedFor stands for a request without the header.
struct ForwardCase {
    const char* name;
    const char* peer;
    const char* forwardedFor;
    const char* client;
};

TEST(ClientAddress, BelievesForwardedForOnlyFromTrustedProxies) {
    std::string error;
    auto proxies = TrustedProxies::Parse({"10.0.0.1", "10.1.0.0/16", "2001:db8::/32"}, error);
    ASSERT_TRUE(proxies) << error;
    const ForwardCase cases[] = {
        {"untrusted peer: header ignored", "198.51.100.9", "203.0.113.5", "198.51.100.9"},
        {"untrusted peer spoofing a proxy", "198.51.100.9", "10.0.0.1", "198.51.100.9"},
        {"trusted peer, no header", "10.0.0.1", "", "10.0.0.1"},
        {"trusted peer, one entry", "10.0.0.1", "203.0.113.5", "203.0.113.5"},
        {"spoofed entries left of the real one", "10.0.0.1", "1.2.3.4, 5.6.7.8, 203.0.113.5",
         "203.0.113.5"},
        {"chain of trusted proxies", "10.0.0.1", "203.0.113.5, 10.1.2.3", "203.0.113.5"},
        {"trusted network, IPv6 peer", "2001:db8::7", "203.0.113.5,10.1.9.9", "203.0.113.5"},
        {"IPv4-mapped peer", "::ffff:10.0.0.1", "203.0.113.5", "203.0.113.5"},
        {"every entry trusted", "10.0.0.1", "10.1.0.1, 10.1.0.2", "10.1.0.1"},
        {"garbage where the client should be", "10.0.0.1", "203.0.113.5, junk", "10.0.0.1"},
        {"garbage behind a trusted hop", "10.0.0.1", "junk, 10.1.0.1", "10.1.0.1"},
        {"entries with ports", "10.0.0.1", "[2001:db9::1]:443, 198.51.100.1:80", "198.51.100.1"},
        {"empty entries", "10.0.0.1", " , 203.0.113.5 ,", "203.0.113.5"},
        {"just outside the network", "10.2.0.1", "203.0.113.5", "10.2.0.1"},
    };
    for (const ForwardCase& c : cases) {
        EXPECT_EQ(ClientAddress(c.peer, c.forwardedFor, *proxies), c.client) << c.name;
    }
}

TEST(TrustedProxies, RefusesWhatIsNotAnAddressOrNetwork) {
    for (const char* bad :
         {"proxy.example", "10.0.0.1/33", "10.0.0.0/", "2001:db8::/129", "10.0.0.1/x", ""}) {
        std::string error;
        EXPECT_FALSE(TrustedProxies::Parse({bad}, error)) << bad;
        EXPECT_NE(error.find("--trusted-proxy"), std::string::npos) << bad;
    }
    std::string error;
    // The prefix limits themselves are valid. The mapped form counts its prefix over 128 bits, so
    // /104 is 96 bits plus 8 of the IPv4 address.
    EXPECT_TRUE(TrustedProxies::Parse({"10.0.0.0/32", "::/0", "::ffff:10.0.0.0/104"}, error))
        << error;
}

}  // namespace
}  // namespace jokeserver
