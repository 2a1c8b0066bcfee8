// The joke of the day: derived from the date and the approved jokes only, so
// every server and every restart agree on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace jokeserver {

// Returns the id of the joke for the day, or nullopt when there are no jokes.
// The jokes are put in a fixed pseudo-random order and the days walk through it,
// so consecutive days differ (with two jokes or more) and every joke comes once
// in as many days as there are jokes. The order of the input does not matter.
std::optional<int64_t> ChooseDailyJoke(std::chrono::sys_days day, std::vector<int64_t> jokeIds);

}  // namespace jokeserver
