// A clock for the joke service's tests: it stands still until the test moves it.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>

#include "server/clock/clock.h"

namespace testsupport {

class ManualClock : public jokeserver::Clock {
public:
    explicit ManualClock(jokeserver::TimePoint start) : now_(start) {}
    jokeserver::TimePoint Now() const override { return now_.load(); }
    void Set(jokeserver::TimePoint time) { now_.store(time); }
    void Advance(std::chrono::seconds by) { now_.store(now_.load() + by); }

private:
    std::atomic<jokeserver::TimePoint> now_;
};

// Returns the time point of the given local date and time.
inline jokeserver::TimePoint LocalTime(int year, int month, int day, int hour, int minute,
                                       int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace testsupport
