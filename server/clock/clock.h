// The time source of the service, settable in tests (daily joke, token expiry, post limit).
#pragma once

#include <chrono>
#include <cstdint>

namespace jokeserver {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;
};

class SystemClock : public Clock {
public:
    TimePoint Now() const override { return std::chrono::system_clock::now(); }
};

// Returns the whole seconds since 1970-01-01 UTC, as the store keeps times.
inline int64_t UnixSeconds(TimePoint time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace jokeserver
