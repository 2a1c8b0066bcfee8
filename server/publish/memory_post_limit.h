// The post limit counted in this process's memory, for a bounded number of
// clients: the least recently seen client is forgotten first, so each post
// costs the same however many clients are tracked.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "server/publish/post_limit.h"

namespace jokeserver {

class MemoryPostLimit : public PostLimit {
public:
    explicit MemoryPostLimit(PostLimitSettings settings, size_t maxClients = 100000);

    std::optional<std::chrono::seconds> TryCharge(const std::string& key, TimePoint now) override;

    size_t TrackedClients() const;

private:
    struct Client {
        std::string key;
        std::vector<TimePoint> posts;  // within the window, oldest first
    };
    using Recency = std::list<Client>;  // most recently seen first

    void ForgetIdleClients(TimePoint now);

    PostLimitSettings settings_;
    size_t maxClients_;
    mutable std::mutex mutex_;
    Recency recency_;
    std::unordered_map<std::string, Recency::iterator> byKey_;
};

}  // namespace jokeserver
