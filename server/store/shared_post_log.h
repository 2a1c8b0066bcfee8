// Posts per client address, recorded where every server on the same database
// sees them, so a post limit holds across all of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace jokeserver {

class SharedPostLog {
public:
    virtual ~SharedPostLog() = default;

    // Records a post from the address at nowMs (Unix milliseconds) unless
    // maxPosts were already recorded in the window (nowMs - windowMs, nowMs].
    // Returns nullopt when recorded, else the time of the oldest post in the
    // window, from which the caller tells how long to wait. Throws StoreError.
    virtual std::optional<int64_t> RecordPostIfUnder(const std::string& addressKey, int64_t nowMs,
                                                     int64_t windowMs, unsigned maxPosts) = 0;
};

}  // namespace jokeserver
