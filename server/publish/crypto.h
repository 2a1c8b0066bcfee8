// The few cryptographic primitives the service needs, over OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jokeserver {

using Sha256Mac = std::array<uint8_t, 32>;

// Returns HMAC-SHA-256 of the message under the key.
Sha256Mac HmacSha256(std::string_view key, std::string_view message);

// Returns SHA-256 of the bytes in lower-case hex (64 digits).
std::string Sha256Hex(std::string_view bytes);

// Returns count bytes from the operating system's random source; throws
// std::runtime_error when it has none.
std::string RandomBytes(size_t count);

// Returns whether the two are equal, in a time that depends only on their lengths.
bool EqualInConstantTime(std::string_view a, std::string_view b);

}  // namespace jokeserver
