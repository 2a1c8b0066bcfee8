// Tokens that tie a post to a publish form. The token is both a form field and
// a SameSite cookie, so another site can't post for a visitor. A token carries
// its own expiry and is signed, so nothing is stored per form: any instance
// holding the same key accepts it, and no number of form requests can push
// an open form out.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "server/clock/clock.h"

namespace jokeserver {

class FormTokens {
public:
    // key: the shared secret (at least kMinSecretBytes, see secret_file.h).
    FormTokens(const Clock& clock, std::string key,
               std::chrono::seconds lifetime = std::chrono::hours(2));

    // Returns a new token: a random nonce and the expiry, signed (lower-case hex).
    std::string Issue() const;
    // Returns whether the form token equals the cookie token, carries our
    // signature and has not expired.
    bool IsValid(std::string_view formToken, std::string_view cookieToken) const;

private:
    const Clock& clock_;
    std::string key_;
    std::chrono::seconds lifetime_;
};

}  // namespace jokeserver
