#include "server/admin/password_hash.h"

#include <sodium.h>

#include <stdexcept>

#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

void RequireSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not start");
}

}  // namespace

std::string HashPassword(std::string_view password) {
    RequireSodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MODERATE,
                          crypto_pwhash_MEMLIMIT_MODERATE) != 0) {
        throw std::runtime_error("not enough memory to hash a password (Argon2id takes 256 MiB)");
    }
    return hash;
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
    RequireSodium();
    // The string must end in NUL for libsodium; a hash of another length is
    // checked against the dummy (equal work) and then refused.
    std::string terminated(hash);
    bool ours =
        terminated.size() < crypto_pwhash_STRBYTES && terminated.find('\0') == std::string::npos;
    const std::string& checked = ours ? terminated : DummyPasswordHash();
    bool match = crypto_pwhash_str_verify(checked.c_str(), password.data(), password.size()) == 0;
    return ours && match;
}

// Made once with HashPassword from 48 random bytes that were then thrown
// away: nobody knows a password it matches. A constant rather than one made at
// each start, which would hold the start up by a whole hash; its limits are
// the moderate ones every hash here is made with, so checking against it costs
// what checking a moderator's does.
const std::string& DummyPasswordHash() {
    static const std::string hash =
        "$argon2id$v=19$m=262144,t=3,p=1$gqS54zmnyKOaMjrMwzhJUQ$"
        "LgXGZ0+iLGDpbSJixQ4dZO0h2PpybTDc1HLaMCN7Xq0";
    return hash;
}

std::string PasswordProblem(std::string_view password) {
    if (password.size() > kMaxPasswordBytes) return "a password is at most 1024 bytes";
    if (CountCharacters(password) < kMinPasswordCharacters) {
        return "a password is at least 12 characters";
    }
    return "";
}

}  // namespace jokeserver
