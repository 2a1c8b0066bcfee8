// Moderators' passwords: Argon2id through libsodium's crypto_pwhash_str, with
// its "moderate" limits (3 passes over 256 MiB): about half a second a login,
// and a guess costs an attacker holding the database as much.
#pragma once

#include <string>
#include <string_view>

namespace jokeserver {

// The shortest password `moderator add` and `passwd` take.
inline constexpr size_t kMinPasswordCharacters = 12;
// The longest: a login form can't make the hash work on megabytes.
inline constexpr size_t kMaxPasswordBytes = 1024;

// Returns the hash string (algorithm, limits, salt and hash); throws
// std::runtime_error when libsodium can't get the memory.
std::string HashPassword(std::string_view password);

// Returns whether the password matches the hash. A hash that is not one of
// ours matches nothing, after the same work as one that is.
bool VerifyPassword(std::string_view hash, std::string_view password);

// A hash of a password nobody knows: an unknown name is verified against it,
// so that it costs the time a wrong password costs.
const std::string& DummyPasswordHash();

// Returns what is wrong with a new password, "" when nothing.
std::string PasswordProblem(std::string_view password);

}  // namespace jokeserver
