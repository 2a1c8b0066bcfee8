// The limit on posts per client within a sliding time window, behind a small
// interface: counted in this process by default; a store shared by several
// instances can count in the database instead.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "server/clock/clock.h"

namespace jokeserver {

struct PostLimitSettings {
    unsigned maxPosts = 10;
    std::chrono::seconds window = std::chrono::minutes(10);
};

class PostLimit {
public:
    virtual ~PostLimit() = default;

    // Counts a post from the client key (see ClientKey) at now. Returns
    // nullopt when it is allowed, or how long the client must wait (at least
    // one second) when it is over the limit; a refused post is not counted.
    virtual std::optional<std::chrono::seconds> TryCharge(const std::string& key,
                                                          TimePoint now) = 0;
};

}  // namespace jokeserver
