// Tokens that tie a post to a publish form this server handed out. The token
// is both a form field and a SameSite cookie, so another site can't post for a visitor.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/clock/clock.h"

namespace jokeserver {

class CsrfTokens {
public:
    explicit CsrfTokens(const Clock& clock, std::chrono::seconds lifetime = std::chrono::hours(2),
                        size_t capacity = 100000);

    // Returns a new unguessable token (32 hex digits).
    std::string Issue();
    // Returns whether the form token equals the cookie token and is one we
    // issued that has not expired.
    bool IsValid(std::string_view formToken, std::string_view cookieToken) const;

private:
    void DropOldest();

    const Clock& clock_;
    std::chrono::seconds lifetime_;
    size_t capacity_;
    mutable std::mutex mutex_;
    std::random_device randomDevice_;
    std::unordered_map<std::string, TimePoint> expiries_;
    std::deque<std::string> issueOrder_;  // oldest first, to keep memory bounded
};

}  // namespace jokeserver
