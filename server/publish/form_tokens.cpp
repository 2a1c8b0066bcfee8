/*
 * Issues and checks tokens that carry their own proof: a nonce, an expiry and an HMAC over both,
 * written as hex. Issue and IsValid must agree on the layout constants, the expiry's byte order
 * and Signature, or tokens already handed out stop working. Since nothing is recorded per token,
 * one stays valid until it expires, however often it is used.
 */
#include "server/publish/form_tokens.h"

#include <cstdint>
#include <optional>
#include <tuple>

#include "server/publish/crypto.h"

namespace jokeserver {
namespace {

constexpr size_t kNonceBytes = 16;
constexpr size_t kExpiryBytes = 8;
constexpr size_t kBodyBytes = kNonceBytes + kExpiryBytes;
// 16 + 8 + 32 = 56 bytes, which is 112 hex digits.
constexpr size_t kTokenBytes = kBodyBytes + std::tuple_size_v<Sha256Mac>;
// Keeps these signatures apart from anything else ever signed with the same key.
constexpr std::string_view kPurpose = "jokeserver form token 1\n";

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // A plain char may be negative, which would make the shifted value a bad index.
        auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

// Upper-case digits give -1 as well, so each token has a single accepted spelling.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Returns the bytes of lower-case hex text, or nullopt for anything else.
std::optional<std::string> FromHex(std::string_view hex) {
    // An odd length would make the loop read past the end at hex[i + 1].
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = HexDigit(hex[i]);
        int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::string Signature(std::string_view key, std::string_view body) {
    Sha256Mac mac = HmacSha256(key, std::string(kPurpose) + std::string(body));
    return std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
}

}  // namespace

FormTokens::FormTokens(const Clock& clock, std::string key, std::chrono::seconds lifetime)
    : clock_(clock), key_(std::move(key)), lifetime_(lifetime) {}

std::string FormTokens::Issue() const {
    std::string body = RandomBytes(kNonceBytes);
    auto expiry = static_cast<uint64_t>(UnixSeconds(clock_.Now() + lifetime_));
    // Writes the highest byte first; IsValid rebuilds the number by shifting left in the same
    // order.
    for (int shift = 56; shift >= 0; shift -= 8) {
        body += static_cast<char>((expiry >> shift) & 0xFF);
    }
    return Hex(body + Signature(key_, body));
}

bool FormTokens::IsValid(std::string_view formToken, std::string_view cookieToken) const {
    // The fixed length also rules out an empty token and keeps both substr calls below within
    // range.
    if (formToken.size() != kTokenBytes * 2) return false;
    if (!EqualInConstantTime(formToken, cookieToken)) return false;
    std::optional<std::string> token = FromHex(formToken);
    if (!token) return false;
    std::string_view body = std::string_view(*token).substr(0, kBodyBytes);
    // The signature is checked before the expiry is read, so a changed expiry is refused here.
    if (!EqualInConstantTime(std::string_view(*token).substr(kBodyBytes), Signature(key_, body))) {
        return false;
    }
    uint64_t expiry = 0;
    for (size_t i = kNonceBytes; i < kBodyBytes; ++i) {
        expiry = expiry << 8 | static_cast<unsigned char>(body[i]);
    }
    return static_cast<uint64_t>(UnixSeconds(clock_.Now())) < expiry;
}

}  // namespace jokeserver
