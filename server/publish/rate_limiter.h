// A limit on posts per client address within a sliding time window.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/clock/clock.h"

namespace jokeserver {

struct PostLimit {
    unsigned maxPosts = 10;
    std::chrono::seconds window = std::chrono::minutes(10);
};

class RateLimiter {
public:
    RateLimiter(const Clock& clock, PostLimit limit);

    // Counts a post from the address. Returns nullopt when it is allowed, or
    // how long the address must wait (at least one second) when it is over the limit.
    std::optional<std::chrono::seconds> TryAcquire(const std::string& address);

private:
    void ForgetIdleAddresses(TimePoint now);

    const Clock& clock_;
    PostLimit limit_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<TimePoint>> posts_;
};

}  // namespace jokeserver
