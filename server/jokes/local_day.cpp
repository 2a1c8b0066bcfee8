/*
 * Converts between time points and calendar days in the process's local time zone; the sys_days
 * passed around is a label for a local date, not UTC midnight.
 */
#include "server/jokes/local_day.h"

#include <ctime>

namespace jokeserver {

std::chrono::sys_days LocalDayOf(TimePoint time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    return std::chrono::sys_days(std::chrono::year(local.tm_year + 1900) /
                                 std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)) /
                                 std::chrono::day(static_cast<unsigned>(local.tm_mday)));
}

TimePoint StartOfLocalDay(std::chrono::sys_days day) {
    std::chrono::year_month_day date(day);
    std::tm local{};
    local.tm_year = static_cast<int>(date.year()) - 1900;
    local.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    local.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    // A negative value makes mktime work out itself whether daylight saving applies; a fixed 0
    // would shift midnight on summer dates.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace jokeserver
