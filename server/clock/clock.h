// The time source of the service, settable in tests (daily joke, token expiry, post limit).
#pragma once

#include <chrono>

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

}  // namespace jokeserver
