// The login limit: free failures, then a delay that doubles up to a ceiling,
// per name and per client alike; never a lock-out for good.
#include <gtest/gtest.h>

#include "server/admin/login_limiter.h"

namespace jokeserver {
namespace {

using std::chrono::seconds;

// Drives a LoginLimiter with times made up by the test instead of a real clock, so nothing sleeps.
// Each test builds its own limiter, from Limits() or a changed copy of it, records failures with
// Failed and then asks WaitBefore how long a name and client must still wait at a chosen time.
const TimePoint kStart = TimePoint(std::chrono::hours(24 * 20000));

// With these numbers the delay runs 1, 2, 4, 8 seconds, so the ceiling is reached at the seventh
// failure and a short table covers it.
LoginLimits Limits() {
    LoginLimits limits;
    limits.freeFailures = 3;
    limits.firstDelay = seconds(1);
    limits.maxDelay = seconds(8);
    limits.forgetAfter = seconds(600);
    limits.maxTracked = 1000;
    return limits;
}

TEST(LoginLimiter, DelaysDoubleAfterTheFreeFailuresUpToTheCeiling) {
    LoginLimiter limiter(Limits());
    TimePoint now = kStart;
    // The delay each failure leaves, the free ones none.
    const int expected[] = {0, 0, 0, 1, 2, 4, 8, 8, 8};
    for (int delay : expected) {
        // The wait is over at the very moment it was said to end. An eighth failure would double 8
        // to 16 but is held at 8.
        ASSERT_EQ(limiter.WaitBefore("小明", "192.0.2.1", now), seconds(0));
        limiter.Failed("小明", "192.0.2.1", now);
        EXPECT_EQ(limiter.WaitBefore("小明", "192.0.2.1", now), seconds(delay));
        now += seconds(delay);  // waits exactly as long as told, then tries again
    }
}

struct CountedCase {
    const char* name;
    const char* otherName;
    const char* otherClient;
    bool delayed;
};

class CountedApart : public testing::TestWithParam<CountedCase> {};

// Failures of one name from one client: who else waits.
TEST_P(CountedApart, EachNameAndEachClientCountsItsOwnFailures) {
    const CountedCase& c = GetParam();
    LoginLimiter limiter(Limits());
    // Four failures are one more than the three free ones, the fewest that leave a delay.
    for (int i = 0; i < 4; ++i) limiter.Failed("小明", "192.0.2.1", kStart);
    EXPECT_EQ(limiter.WaitBefore(c.otherName, c.otherClient, kStart) > seconds(0), c.delayed)
        << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    LoginLimiter, CountedApart,
    testing::Values(CountedCase{"same name, other client", "小明", "198.51.100.9", true},
                    CountedCase{"other name, same client", "amy", "192.0.2.1", true},
                    CountedCase{"other name, other client", "amy", "198.51.100.9", false}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest takes only letters, digits and underscores in these names: "same name, other
        // client" becomes "same_name__other_client".
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(LoginLimiter, ASuccessAndTimeForgetTheFailures) {
    LoginLimiter limiter(Limits());
    for (int i = 0; i < 6; ++i) limiter.Failed("小明", "192.0.2.1", kStart);
    EXPECT_GT(limiter.WaitBefore("小明", "192.0.2.1", kStart), seconds(0));
    limiter.Succeeded("小明", "192.0.2.1");
    EXPECT_EQ(limiter.WaitBefore("小明", "192.0.2.1", kStart), seconds(0));

    for (int i = 0; i < 4; ++i) limiter.Failed("amy", "192.0.2.2", kStart);
    // Counted as the fifth failure it would leave 2 seconds; a wait of 0 shows that the count
    // began again after forgetAfter.
    limiter.Failed("amy", "192.0.2.2", kStart + seconds(600));
    EXPECT_EQ(limiter.WaitBefore("amy", "192.0.2.2", kStart + seconds(600)), seconds(0))
        << "a failure long after the last counts as the first";
}

TEST(LoginLimiter, AFloodOfMadeUpNamesStaysWithinTheBound) {
    LoginLimits limits = Limits();
    limits.maxTracked = 100;
    LoginLimiter limiter(limits);
    for (int i = 0; i < 1000; ++i) {
        limiter.Failed("name" + std::to_string(i), "192.0.2." + std::to_string(i % 250),
                       kStart + seconds(i));
    }
    // The newest are still counted.
    for (int i = 0; i < 3; ++i) limiter.Failed("name999", "198.51.100.1", kStart + seconds(999));
    // The loop left one failure for name999 and the three above make four, so a delay is due. Had
    // its entry been dropped, three would leave none. The address asked about has no failures, so
    // the wait can come only from the name.
    EXPECT_GT(limiter.WaitBefore("name999", "203.0.113.1", kStart + seconds(999)), seconds(0));
}

}  // namespace
}  // namespace jokeserver
