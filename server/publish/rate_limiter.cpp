/*
 * Keeps a queue of accepted post times per address and allows another while fewer than maxPosts
 * lie within the window. The map is used only under mutex_.
 */
#include "server/publish/rate_limiter.h"

namespace jokeserver {
namespace {

// Beyond this many tracked addresses, idle ones are dropped to bound memory.
constexpr size_t kAddressesBeforeCleanup = 10000;

}  // namespace

RateLimiter::RateLimiter(const Clock& clock, PostLimit limit) : clock_(clock), limit_(limit) {}

std::optional<std::chrono::seconds> RateLimiter::TryAcquire(const std::string& address) {
    TimePoint now = clock_.Now();
    std::lock_guard lock(mutex_);
    // This must come before the lookup: erasing afterwards could remove the entry that times
    // refers to.
    if (posts_.size() > kAddressesBeforeCleanup) ForgetIdleAddresses(now);
    std::deque<TimePoint>& times = posts_[address];
    while (!times.empty() && times.front() + limit_.window <= now) times.pop_front();
    if (times.size() >= limit_.maxPosts) {
        if (times.empty()) return limit_.window;  // a limit of zero posts
        // Rounded up, so that the oldest post has left the window when the wait ends.
        auto wait = std::chrono::ceil<std::chrono::seconds>(times.front() + limit_.window - now);
        return std::max(wait, std::chrono::seconds(1));
    }
    times.push_back(now);
    return std::nullopt;
}

void RateLimiter::ForgetIdleAddresses(TimePoint now) {
    std::erase_if(posts_, [&](const auto& entry) {
        // The newest time is last; once it is outside the window, the whole queue is.
        return entry.second.empty() || entry.second.back() + limit_.window <= now;
    });
}

}  // namespace jokeserver
