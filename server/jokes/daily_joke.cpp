/*
 * Sorts the joke ids by a hash of each and takes the one at the day number modulo their count, so
 * adding or removing a joke can change the choice for a given day.
 */
#include "server/jokes/daily_joke.h"

#include <algorithm>

namespace jokeserver {
namespace {

// splitmix64: a well-mixed hash of the id, stable across platforms and releases
// (std::hash is neither).
uint64_t Mix(uint64_t value) {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

}  // namespace

std::optional<int64_t> ChooseDailyJoke(std::chrono::sys_days day, std::vector<int64_t> jokeIds) {
    if (jokeIds.empty()) return std::nullopt;
    std::sort(jokeIds.begin(), jokeIds.end(), [](int64_t a, int64_t b) {
        uint64_t mixedA = Mix(static_cast<uint64_t>(a));
        uint64_t mixedB = Mix(static_cast<uint64_t>(b));
        return mixedA != mixedB ? mixedA < mixedB : a < b;
    });
    int64_t dayNumber = day.time_since_epoch().count();
    auto count = static_cast<int64_t>(jokeIds.size());
    // The remainder is negative for days before 1970, so count is added: with 3 jokes, day -1
    // gives (-1 + 3) % 3 = 2.
    int64_t index = ((dayNumber % count) + count) % count;
    return jokeIds[static_cast<size_t>(index)];
}

}  // namespace jokeserver
