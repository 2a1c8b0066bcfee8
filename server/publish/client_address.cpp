/*
 * Turns address text into a normal form, derives the keys a client is counted under, and finds the
 * real client behind proxies. ParseIpAddress is the common entry: it stores IPv4 and IPv4-mapped
 * addresses alike, so the later steps compare and mask bytes without caring how the text was
 * written. TrustedProxies::Parse builds the network list once, and ClientAddress then consults it
 * for the peer and for each forwarded entry it walks through.
 */
#include "server/publish/client_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace jokeserver {
namespace {

// The first 12 bytes of ::ffff:a.b.c.d; the IPv4 address sits in the last four.
constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Compares the leading bits only. For 12 bits the first byte is masked with 0xFF, the second with
// 0xFF00 >> 4 & 0xFF = 0xF0, and the loop ends. Zero bits match everything.
bool PrefixEquals(const IpAddress& a, const IpAddress& b, unsigned bits) {
    for (unsigned i = 0; i < 16 && bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
        unsigned mask = bits >= 8 ? 0xFF : (0xFF00u >> bits) & 0xFF;
        if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
    }
    return true;
}

// Splits "a, b,c" into its entries, last first.
std::vector<std::string_view> EntriesLastFirst(std::string_view list) {
    std::vector<std::string_view> entries;
    while (true) {
        size_t comma = list.rfind(',');
        std::string_view entry =
            Trim(comma == std::string_view::npos ? list : list.substr(comma + 1));
        // Blank entries, as in "a,,b", are skipped so that they don't end the walk in
        // ClientAddress.
        if (!entry.empty()) entries.push_back(entry);
        if (comma == std::string_view::npos) break;
        list = list.substr(0, comma);
    }
    return entries;
}

// "[2001:db8::1]:443" and "192.0.2.1:80" as some proxies write them; a bare
// IPv6 address has more than one colon and is left alone.
std::string_view WithoutPort(std::string_view entry) {
    if (entry.starts_with('[')) {
        size_t close = entry.find(']');
        // An entry with no closing bracket is returned whole; it then fails to parse as an
        // address.
        return close == std::string_view::npos ? entry : entry.substr(1, close - 1);
    }
    size_t colon = entry.find(':');
    if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
        return entry.substr(0, colon);
    }
    return entry;
}

std::string Format(const IpAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(address.v4 ? AF_INET : AF_INET6, address.bytes.data(), text, sizeof text);
    return text;
}

}  // namespace

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
    // inet_pton needs terminated text, hence the copy. Without a zone, find gives npos and the cap
    // of 64 applies, which is longer than any valid address.
    std::string copy(text.substr(0, std::min<size_t>(text.find('%'), 64)));
    IpAddress address;
    if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
        address.v4 = true;
        return address;
    }
    if (inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) != 1) return std::nullopt;
    if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin())) {
        // Moves the IPv4 part to the front and clears the rest, so the bytes equal those of the
        // same address parsed as plain IPv4.
        std::copy(address.bytes.begin() + 12, address.bytes.end(), address.bytes.begin());
        std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
        address.v4 = true;
    }
    return address;
}

ClientIdentity IdentifyClient(std::string_view text) {
    std::optional<IpAddress> address = ParseIpAddress(text);
    if (!address) return {std::string(text), std::string(text)};
    // 127.0.0.1 and ::1 are one machine, whichever way it connects.
    static const IpAddress kIpv6Loopback = *ParseIpAddress("::1");
    // The byte comparison cannot match an IPv4 address, because its bytes after the fourth are
    // zero while ::1 ends in 1.
    if ((address->v4 && address->bytes[0] == 127) || address->bytes == kIpv6Loopback.bytes) {
        return {"loopback", "loopback"};
    }
    if (address->v4) {
        ClientIdentity identity{Format(*address), {}};
        address->bytes[3] = 0;
        identity.network = Format(*address) + "/24";
        return identity;
    }
    // The bytes are cleared in two stages, key first: 2001:db8:1:2::5 gives "2001:db8:1:2::/64",
    // then "2001:db8:1::/48".
    std::fill(address->bytes.begin() + 8, address->bytes.end(), 0);
    ClientIdentity identity{Format(*address) + "/64", {}};
    std::fill(address->bytes.begin() + 6, address->bytes.end(), 0);
    identity.network = Format(*address) + "/48";
    return identity;
}

std::string ClientKey(std::string_view text) {
    return IdentifyClient(text).key;
}

std::optional<TrustedProxies> TrustedProxies::Parse(const std::vector<std::string>& entries,
                                                    std::string& error) {
    TrustedProxies proxies;
    for (const std::string& entry : entries) {
        std::string_view text = entry;
        size_t slash = text.find('/');
        std::optional<IpAddress> address = ParseIpAddress(text.substr(0, slash));
        bool mappedV6 = address && address->v4 && text.substr(0, slash).find(':') != text.npos;
        unsigned bits = address && address->v4 ? 32 : 128;
        if (address && slash != std::string_view::npos) {
            std::string_view digits = text.substr(slash + 1);
            unsigned parsed = 0;
            auto [end, failure] =
                std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
            // ::ffff:a.b.c.d/n counts n over the whole IPv6 address.
            unsigned limit = bits + (mappedV6 ? 96 : 0);
            if (failure != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
                parsed > limit || (mappedV6 && parsed < 96)) {
                address.reset();
            } else {
                bits = mappedV6 ? parsed - 96 : parsed;
            }
        }
        if (!address) {
            error = "--trusted-proxy needs an address or network, not \"" + entry + "\"";
            return std::nullopt;
        }
        proxies.networks_.push_back({*address, bits});
    }
    return proxies;
}

bool TrustedProxies::Contains(const IpAddress& address) const {
    return std::any_of(networks_.begin(), networks_.end(), [&](const Network& network) {
        // The family is compared first, since an IPv4 address and an IPv6 one can share the same
        // leading bytes.
        return network.address.v4 == address.v4 &&
               PrefixEquals(network.address, address, network.prefixBits);
    });
}

std::string ClientAddress(std::string_view peer, std::string_view forwardedFor,
                          const TrustedProxies& proxies) {
    std::optional<IpAddress> peerAddress = ParseIpAddress(peer);
    // Any other peer could have written the header itself, so the header is not looked at.
    if (!peerAddress || !proxies.Contains(*peerAddress)) return std::string(peer);
    std::string client(peer);
    for (std::string_view entry : EntriesLastFirst(forwardedFor)) {
        std::optional<IpAddress> address = ParseIpAddress(WithoutPort(entry));
        if (!address) break;  // not written by a proxy of ours: keep the last trusted hop
        client = Format(*address);
        if (!proxies.Contains(*address)) break;
    }
    return client;
}

}  // namespace jokeserver
