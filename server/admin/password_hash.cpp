#include "server/admin/password_hash.h"

#include <sodium.h>

#include <stdexcept>

#include "server/publish/crypto.h"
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

const std::string& DummyPasswordHash() {
    static const std::string hash = HashPassword(RandomBytes(32));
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
