// Who a client is: the client address behind trusted proxies, and the one key
// that both the cap on connections and the post limit count it under.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jokeserver {

struct IpAddress {
    std::array<uint8_t, 16> bytes{};  // IPv4 in the first four
    bool v4 = false;
};

// Returns the address of "192.0.2.1", "2001:db8::1" or "fe80::1%eth0" (zone
// dropped); an IPv4-mapped IPv6 address ("::ffff:192.0.2.1") comes back as IPv4.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// Who a client is, decided once from its address.
struct ClientIdentity {
    // IPv4 as itself, IPv6 by its /64 (one subscriber's network), so that an
    // address change within a network or between ::ffff:a.b.c.d and a.b.c.d
    // dodges nothing; loopback (127.0.0.0/8, ::1) is one client. Text that is
    // not an address is its own key. The connection cap and the post limit
    // both count by it.
    std::string key;
    // The network of clients that key belongs to, one site or provider's block:
    // an IPv6 /48, an IPv4 /24; loopback and text as the key. Connections are
    // taken back from the network holding the most idle or unfinished ones first.
    std::string network;
};

ClientIdentity IdentifyClient(std::string_view address);

// IdentifyClient(address).key.
std::string ClientKey(std::string_view address);

// The proxies whose X-Forwarded-For is believed: addresses or networks
// ("10.0.0.0/8", "2001:db8::/32").
class TrustedProxies {
public:
    // Returns nullopt and sets error when an entry is neither.
    static std::optional<TrustedProxies> Parse(const std::vector<std::string>& entries,
                                               std::string& error);

    bool Contains(const IpAddress& address) const;
    bool Empty() const { return networks_.empty(); }

private:
    struct Network {
        IpAddress address;
        unsigned prefixBits;
    };
    std::vector<Network> networks_;
};

// Returns the client's address: the peer itself, unless the peer is a trusted
// proxy; then the last X-Forwarded-For entry that is not itself a trusted
// proxy (each proxy appends the address it was connected from, so entries to
// the left of that one are whatever the client chose to send). When that entry
// is not an address, the nearest trusted hop answers for it.
std::string ClientAddress(std::string_view peer, std::string_view forwardedFor,
                          const TrustedProxies& proxies);

}  // namespace jokeserver
