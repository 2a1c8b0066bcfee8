// Timing posts: the post limit and the form tokens, against a settable clock.
#include <gtest/gtest.h>

#include <chrono>

#include "ManualClock.h"
#include "server/publish/csrf_tokens.h"
#include "server/publish/rate_limiter.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, AllowsTheLimitThenTellsHowLongToWait) {
    test::ManualClock clock(test::LocalTime(2024, 3, 10, 12, 0, 0));
    RateLimiter limiter(clock, PostLimit{3, 60s});
    EXPECT_FALSE(limiter.TryAcquire("10.0.0.1"));
    clock.Advance(10s);
    EXPECT_FALSE(limiter.TryAcquire("10.0.0.1"));
    EXPECT_FALSE(limiter.TryAcquire("10.0.0.1"));
    EXPECT_EQ(limiter.TryAcquire("10.0.0.1"), std::optional(50s));
    EXPECT_FALSE(limiter.TryAcquire("10.0.0.2")) << "another address has its own count";
    clock.Advance(50s);  // the first post leaves the window
    EXPECT_FALSE(limiter.TryAcquire("10.0.0.1"));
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
    clock.Advance(3600s);
    EXPECT_FALSE(tokens.IsValid(token, token)) << "expired";
}

TEST(CsrfTokens, KeepsAtMostItsCapacity) {
    test::ManualClock clock(test::LocalTime(2024, 3, 10, 12, 0, 0));
    CsrfTokens tokens(clock, 3600s, 3);
    std::string oldest = tokens.Issue();
    for (int i = 0; i < 3; ++i) tokens.Issue();
    EXPECT_FALSE(tokens.IsValid(oldest, oldest));
}

}  // namespace
}  // namespace jokeserver
