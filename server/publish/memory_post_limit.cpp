/*
 * Keeps the times of accepted posts per client and refuses a post once the window is full.
 * recency_ owns the clients and byKey_ points into it, so both must change together, under mutex_.
 */
#include "server/publish/memory_post_limit.h"

#include <algorithm>

namespace jokeserver {
namespace {

// Idle clients dropped per post at most, so no post pays for a long clean-up.
constexpr int kIdleDropsPerPost = 2;

}  // namespace

// With room for at least one client, recency_ is not empty when TryCharge has to evict.
MemoryPostLimit::MemoryPostLimit(PostLimitSettings settings, size_t maxClients)
    : settings_(settings), maxClients_(std::max<size_t>(maxClients, 1)) {}

size_t MemoryPostLimit::TrackedClients() const {
    std::lock_guard lock(mutex_);
    return byKey_.size();
}

std::optional<std::chrono::seconds> MemoryPostLimit::TryCharge(const std::string& key,
                                                               TimePoint now) {
    std::lock_guard lock(mutex_);
    ForgetIdleClients(now);
    auto found = byKey_.find(key);
    if (found == byKey_.end()) {
        if (byKey_.size() >= maxClients_) {
            // The map entry goes first, because its key is stored in the list node.
            byKey_.erase(recency_.back().key);
            recency_.pop_back();
        }
        recency_.push_front(Client{key, {}});
        found = byKey_.emplace(key, recency_.begin()).first;
    } else {
        // splice moves the node without invalidating the iterator held in byKey_.
        recency_.splice(recency_.begin(), recency_, found->second);
    }
    std::vector<TimePoint>& posts = found->second->posts;
    auto firstInWindow = std::find_if(
        posts.begin(), posts.end(), [&](TimePoint time) { return time + settings_.window > now; });
    posts.erase(posts.begin(), firstInWindow);
    if (posts.size() >= settings_.maxPosts) {
        if (posts.empty()) return settings_.window;  // a limit of zero posts
        // The wait lasts until the oldest counted post leaves the window: posted at 100 s with a
        // 600 s window, it gives 300 s at 400 s.
        auto wait = std::chrono::ceil<std::chrono::seconds>(posts.front() + settings_.window - now);
        return std::max(wait, std::chrono::seconds(1));
    }
    posts.push_back(now);
    return std::nullopt;
}

void MemoryPostLimit::ForgetIdleClients(TimePoint now) {
    for (int i = 0; i < kIdleDropsPerPost && !recency_.empty(); ++i) {
        const Client& oldest = recency_.back();
        bool idle = oldest.posts.empty() || oldest.posts.back() + settings_.window <= now;
        // Clients further forward were seen more recently, so the clean-up stops here.
        if (!idle) break;
        byKey_.erase(oldest.key);
        recency_.pop_back();
    }
}

}  // namespace jokeserver
