// Choosing jokes: the shuffled round and the joke of the local day.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "ManualClock.h"
#include "server/jokes/daily_joke.h"
#include "server/jokes/local_day.h"
#include "server/jokes/shuffle_round.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

// Exercises the shuffled round, the choice of a joke for a date, and the conversion between local
// time and calendar day. Ids builds ascending multiples of seven, so Ids(3) is 7, 14, 21 and an id
// cannot be mistaken for a position in the list. Take draws from a round in serving order, and the
// round tests compare those draws with the ids handed to SetIds.
std::vector<int64_t> Ids(int64_t count) {
    std::vector<int64_t> ids;
    for (int64_t id = 1; id <= count; ++id) ids.push_back(id * 7);
    return ids;
}

std::vector<int64_t> Take(ShuffleRound& round, size_t count) {
    std::vector<int64_t> taken;
    // The optional is dereferenced unchecked, so the round must already hold ids; only the test
    // without ids calls Next directly.
    for (size_t i = 0; i < count; ++i) taken.push_back(*round.Next());
    return taken;
}

TEST(ShuffleRound, EveryRoundServesEachIdOnceAndRoundsDoNotJoinWithARepeat) {
    for (uint64_t seed = 0; seed < 50; ++seed) {
        ShuffleRound round(seed);
        round.SetIds(Ids(5));
        std::vector<int64_t> previous;
        for (int r = 0; r < 4; ++r) {
            std::vector<int64_t> taken = Take(round, 5);
            std::vector<int64_t> sorted = taken;
            std::sort(sorted.begin(), sorted.end());
            // Ids is ascending, so equality after sorting proves that each id came exactly once: a
            // repeated id would push another one out.
            ASSERT_EQ(sorted, Ids(5)) << "seed " << seed << " round " << r;
            if (!previous.empty()) {
                ASSERT_NE(previous.back(), taken.front()) << "seed " << seed << " round " << r;
            }
            previous = taken;
        }
    }
}

TEST(ShuffleRound, RoundsAreShuffledDifferently) {
    ShuffleRound round(7);
    round.SetIds(Ids(20));
    // The two calls may be evaluated in either order, which is harmless because inequality is
    // symmetric.
    EXPECT_NE(Take(round, 20), Take(round, 20));
}

TEST(ShuffleRound, ChangedIdsKeepWhatWasServedInThisRound) {
    ShuffleRound round(3);
    round.SetIds({1, 2, 3, 4});
    std::vector<int64_t> first = Take(round, 2);
    // One served id is removed, one new id comes; the round goes on.
    std::vector<int64_t> ids = {1, 2, 3, 4, 5};
    std::erase(ids, first[0]);
    round.SetIds(ids);
    // Of the five ids, one served id is gone and the other is used up, so exactly three are left.
    // A fourth draw would open a new round, where first[1] may return.
    std::vector<int64_t> rest = Take(round, 3);
    std::set<int64_t> restSet(rest.begin(), rest.end());
    EXPECT_EQ(restSet.size(), 3u);
    EXPECT_FALSE(restSet.contains(first[0]));
    EXPECT_FALSE(restSet.contains(first[1]));
    EXPECT_TRUE(restSet.contains(5));
}

TEST(ShuffleRound, NothingWithoutIdsAndOneIdRepeats) {
    ShuffleRound round(1);
    EXPECT_FALSE(round.Next());
    round.SetIds({9});
    // With a single id the rule against repeats across rounds has to give way.
    EXPECT_EQ(round.Next(), 9);
    EXPECT_EQ(round.Next(), 9);
}

TEST(DailyJoke, ConsecutiveDaysDifferAndACycleShowsEveryJoke) {
    std::vector<int64_t> ids = Ids(13);
    sys_days start = sys_days(std::chrono::year(2024) / 3 / 10);
    std::set<int64_t> seen;
    // Starts empty, and an empty optional never equals a filled one, so the comparison holds on
    // day 0.
    std::optional<int64_t> yesterday;
    for (int day = 0; day < 13; ++day) {
        std::optional<int64_t> today = ChooseDailyJoke(start + std::chrono::days(day), ids);
        ASSERT_TRUE(today);
        EXPECT_NE(today, yesterday) << "day " << day;
        seen.insert(*today);
        yesterday = today;
    }
    // Thirteen days and thirteen distinct ids mean no joke came twice and none was left out.
    EXPECT_EQ(seen.size(), ids.size());
}

TEST(DailyJoke, DependsOnTheSetNotItsOrder) {
    sys_days day = sys_days(std::chrono::year(2025) / 1 / 1);
    std::vector<int64_t> ids = Ids(10);
    std::vector<int64_t> reversed(ids.rbegin(), ids.rend());
    EXPECT_EQ(ChooseDailyJoke(day, ids), ChooseDailyJoke(day, reversed));
    EXPECT_FALSE(ChooseDailyJoke(day, {}));
    EXPECT_EQ(ChooseDailyJoke(day, {5}), 5);
    // Days before 1970 work too.
    EXPECT_TRUE(ChooseDailyJoke(sys_days(std::chrono::year(1960) / 1 / 1), ids));
}

TEST(LocalDay, MidnightStartsTheNextDay) {
    sys_days day = LocalDayOf(testsupport::LocalTime(2024, 3, 10, 23, 59, 59));
    EXPECT_EQ(day, sys_days(std::chrono::year(2024) / 3 / 10));
    // One second after 23:59:59 the result must already be the following date.
    EXPECT_EQ(LocalDayOf(testsupport::LocalTime(2024, 3, 11, 0, 0, 0)), day + std::chrono::days(1));
    EXPECT_EQ(StartOfLocalDay(day), testsupport::LocalTime(2024, 3, 10, 0, 0, 0));
}

}  // namespace
}  // namespace jokeserver
