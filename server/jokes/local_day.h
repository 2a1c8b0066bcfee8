// Local calendar days: the daily joke changes at local midnight.
#pragma once

#include <chrono>

#include "server/clock/clock.h"

namespace jokeserver {

// Returns the local calendar day that contains the time point.
std::chrono::sys_days LocalDayOf(TimePoint time);

// Returns the time point of local midnight at the start of the day.
TimePoint StartOfLocalDay(std::chrono::sys_days day);

}  // namespace jokeserver
