// Choosing jokes and timing posts: the shuffled round, the daily joke, the
// post limit and the form tokens, each against a settable clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "server/csrf_tokens.h"
#include "server/daily_joke.h"
#include "server/local_day.h"
#include "server/rate_limiter.h"
#include "server/shuffle_round.h"
#include "test_support.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

// Exercises the server's choosing and timing rules directly, with no server process or socket. Ids
// makes predictable id lists and Take draws from a ShuffleRound, so the round tests can compare
// whole draws. The limiter and token tests pass in a ManualClock and advance it by hand, so expiry
// is reached without sleeping. The daily joke and local day tests give the day or time as an
// argument instead.
std::vector<int64_t> Ids(int64_t count) {
    std::vector<int64_t> ids;
    // Ids(5) is 7, 14, 21, 28, 35: ascending, so it can be compared with a sorted draw, and each
    // id differs from its position.
    for (int64_t id = 1; id <= count; ++id) ids.push_back(id * 7);
    return ids;
}

// Advances the round it is given. The result of Next is dereferenced unchecked, so the round must
// hold at least one id.
std::vector<int64_t> Take(ShuffleRound& round, size_t count) {
    std::vector<int64_t> taken;
    for (size_t i = 0; i < count; ++i) taken.push_back(*round.Next());
    return taken;
}

TEST(ShuffleRound, EveryRoundServesEachIdOnceAndRoundsDoNotJoinWithARepeat) {
    // Two independent shuffles of five ids would meet in a repeat about one time in five. Fifty
    // seeds with three seams each give 150 chances to see one.
    for (uint64_t seed = 0; seed < 50; ++seed) {
        ShuffleRound round(seed);
        round.SetIds(Ids(5));
        std::vector<int64_t> previous;
        for (int r = 0; r < 4; ++r) {
            std::vector<int64_t> taken = Take(round, 5);
            std::vector<int64_t> sorted = taken;
            std::sort(sorted.begin(), sorted.end());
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
    // Both draws come from the same object, so they are consecutive rounds. Which argument is
    // evaluated first doesn't matter to an inequality.
    EXPECT_NE(Take(round, 20), Take(round, 20));
}

TEST(ShuffleRound, ChangedIdsKeepWhatWasServedInThisRound) {
    ShuffleRound round(3);
    round.SetIds({1, 2, 3, 4});
    // Two of the four ids stay unserved. With the new id 5 that leaves three for this round, which
    // is why three are drawn below.
    std::vector<int64_t> first = Take(round, 2);
    // One served id is removed, one new id comes; the round goes on.
    std::vector<int64_t> ids = {1, 2, 3, 4, 5};
    std::erase(ids, first[0]);
    round.SetIds(ids);
    std::vector<int64_t> rest = Take(round, 3);
    std::set<int64_t> restSet(rest.begin(), rest.end());
    EXPECT_EQ(restSet.size(), 3u);
    EXPECT_FALSE(restSet.contains(first[0]));
    // This id is still in the list, but it has had its turn in this round.
    EXPECT_FALSE(restSet.contains(first[1]));
    EXPECT_TRUE(restSet.contains(5));
}

TEST(ShuffleRound, NothingWithoutIdsAndOneIdRepeats) {
    ShuffleRound round(1);
    EXPECT_FALSE(round.Next());
    round.SetIds({9});
    EXPECT_EQ(round.Next(), 9);
    // With a single id the rule against a repeat between rounds has to give way.
    EXPECT_EQ(round.Next(), 9);
}

TEST(DailyJoke, ConsecutiveDaysDifferAndACycleShowsEveryJoke) {
    std::vector<int64_t> ids = Ids(13);
    sys_days start = sys_days(std::chrono::year(2024) / 3 / 10);
    std::set<int64_t> seen;
    std::optional<int64_t> yesterday;
    for (int day = 0; day < 13; ++day) {
        std::optional<int64_t> today = ChooseDailyJoke(start + std::chrono::days(day), ids);
        ASSERT_TRUE(today);
        // On day 0 yesterday is empty, which differs from any id.
        EXPECT_NE(today, yesterday) << "day " << day;
        seen.insert(*today);
        yesterday = today;
    }
    // Thirteen days gave thirteen different ids, so no joke came twice in the cycle.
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
    sys_days day = LocalDayOf(test::LocalTime(2024, 3, 10, 23, 59, 59));
    EXPECT_EQ(day, sys_days(std::chrono::year(2024) / 3 / 10));
    EXPECT_EQ(LocalDayOf(test::LocalTime(2024, 3, 11, 0, 0, 0)), day + std::chrono::days(1));
    EXPECT_EQ(StartOfLocalDay(day), test::LocalTime(2024, 3, 10, 0, 0, 0));
}

TEST(RateLimiter, AllowsTheLimitThenTellsHowLongToWait) {
    test::ManualClock clock(test::LocalTime(2024, 3, 10, 12, 0, 0));
    RateLimiter limiter(clock, PostLimit{3, 60s});
    // TryAcquire returns the time to wait, so an empty result means the post is allowed.
    EXPECT_FALSE(limiter.TryAcquire("10.0.0.1"));
    clock.Advance(10s);
    EXPECT_FALSE(limiter.TryAcquire("10.0.0.1"));
    EXPECT_FALSE(limiter.TryAcquire("10.0.0.1"));
    // Posts were taken at 0, 10 and 10 seconds. The oldest leaves the 60-second window at 60, and
    // it is now 10.
    EXPECT_EQ(limiter.TryAcquire("10.0.0.1"), std::optional(50s));
    EXPECT_FALSE(limiter.TryAcquire("10.0.0.2")) << "another address has its own count";
    clock.Advance(50s);  // the first post leaves the window
    EXPECT_FALSE(limiter.TryAcquire("10.0.0.1"));
    // At 60 seconds the window holds the posts of 10, 10 and 60, so the next place comes free at
    // 70.
    EXPECT_EQ(limiter.TryAcquire("10.0.0.1"), std::optional(10s));
}

TEST(CsrfTokens, ValidOnlyWithTheMatchingCookieUntilExpiry) {
    test::ManualClock clock(test::LocalTime(2024, 3, 10, 12, 0, 0));
    CsrfTokens tokens(clock, 3600s, 100);
    std::string token = tokens.Issue();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(token, tokens.Issue());
    EXPECT_TRUE(tokens.IsValid(token, token));
    EXPECT_FALSE(tokens.IsValid(token, "")) << "no cookie";
    EXPECT_FALSE(tokens.IsValid(token, tokens.Issue())) << "another form's cookie";
    EXPECT_FALSE(
        tokens.IsValid("0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"))
        << "never issued";
    // Exactly the lifetime has passed, and that already counts as expired.
    clock.Advance(3600s);
    EXPECT_FALSE(tokens.IsValid(token, token)) << "expired";
}

TEST(CsrfTokens, KeepsAtMostItsCapacity) {
    test::ManualClock clock(test::LocalTime(2024, 3, 10, 12, 0, 0));
    CsrfTokens tokens(clock, 3600s, 3);
    std::string oldest = tokens.Issue();
    // With the first token this makes four for a capacity of three. The clock stands still, so
    // only the capacity can push the oldest out.
    for (int i = 0; i < 3; ++i) tokens.Issue();
    EXPECT_FALSE(tokens.IsValid(oldest, oldest));
}

}  // namespace
}  // namespace jokeserver
