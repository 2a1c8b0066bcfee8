// Timing posts: the post limit and the form tokens, against a settable clock.
#include <gtest/gtest.h>

#include <chrono>

#include "ManualClock.h"
#include "server/publish/form_tokens.h"
#include "server/publish/memory_post_limit.h"
#include "server/publish/shared_post_limit.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;

// Post limits and form tokens are driven through a clock that moves only when a test advances it,
// so waits and expiries are exact. Both limits answer TryCharge with nullopt when the post is
// allowed and with the time to wait when it is not, which is why EXPECT_FALSE here means allowed.
// MemoryPostLimit keeps its own counts per client, while SharedPostLimit asks a log and works out
// the wait from the answer. FormTokens are checked by key and clock, and this key is shared by the
// token tests.
const std::string kKey(32, 'k');

TEST(MemoryPostLimit, AllowsTheLimitThenTellsHowLongToWait) {
    testsupport::ManualClock clock(testsupport::LocalTime(2024, 3, 10, 12, 0, 0));
    MemoryPostLimit limit(PostLimitSettings{3, 60s});
    EXPECT_FALSE(limit.TryCharge("10.0.0.1", clock.Now()));
    clock.Advance(10s);
    EXPECT_FALSE(limit.TryCharge("10.0.0.1", clock.Now()));
    EXPECT_FALSE(limit.TryCharge("10.0.0.1", clock.Now()));
    // The posts stand at 0, 10 and 10 s. The first leaves the 60 s window at 60 s, so the wait
    // from 10 s is 50 s.
    EXPECT_EQ(limit.TryCharge("10.0.0.1", clock.Now()), std::optional(50s));
    EXPECT_FALSE(limit.TryCharge("10.0.0.2", clock.Now())) << "another address has its own count";
    clock.Advance(50s);  // the first post leaves the window
    // This passes only because the refused try at 10 s was not counted. The window now holds 10,
    // 10 and 60 s, so the next place opens at 70 s, 10 s away.
    EXPECT_FALSE(limit.TryCharge("10.0.0.1", clock.Now()));
    EXPECT_EQ(limit.TryCharge("10.0.0.1", clock.Now()), std::optional(10s));
}

TEST(MemoryPostLimit, ForgetsTheLeastRecentlySeenClientBeyondItsCapacity) {
    testsupport::ManualClock clock(testsupport::LocalTime(2024, 3, 10, 12, 0, 0));
    // One post per client, room for three clients, and a clock that stands still: a client is
    // allowed again only once its entry has been pushed out.
    MemoryPostLimit limit(PostLimitSettings{1, 600s}, 3);
    for (std::string key : {"a", "b", "c"}) EXPECT_FALSE(limit.TryCharge(key, clock.Now()));
    // A refused try still refreshes the client. The order becomes b, c, a, so d pushes out b, and
    // b's return then pushes out c, leaving a and d still limited.
    EXPECT_TRUE(limit.TryCharge("a", clock.Now())) << "a is seen again, b is now the oldest";
    EXPECT_FALSE(limit.TryCharge("d", clock.Now()));
    EXPECT_EQ(limit.TrackedClients(), 3u);
    EXPECT_FALSE(limit.TryCharge("b", clock.Now())) << "b was forgotten";
    EXPECT_TRUE(limit.TryCharge("a", clock.Now()));
    EXPECT_TRUE(limit.TryCharge("d", clock.Now()));
}

TEST(MemoryPostLimit, DropsIdleClientsAsPostsComeIn) {
    testsupport::ManualClock clock(testsupport::LocalTime(2024, 3, 10, 12, 0, 0));
    MemoryPostLimit limit(PostLimitSettings{5, 60s});
    for (std::string key : {"a", "b", "c", "d"}) limit.TryCharge(key, clock.Now());
    // At exactly 60 s the four posts are outside the window. The count is read after two posts by
    // e, so the clearing may be spread over both.
    clock.Advance(60s);
    limit.TryCharge("e", clock.Now());
    limit.TryCharge("e", clock.Now());
    EXPECT_EQ(limit.TrackedClients(), 1u);
}

// A post log that answers with a fixed oldest post and keeps what it was asked.
class FixedPostLog : public SharedPostLog {
public:
    explicit FixedPostLog(std::optional<int64_t> oldestMs) : oldestMs_(oldestMs) {}
    std::optional<int64_t> RecordPostIfUnder(const std::string& key, int64_t nowMs,
                                             int64_t windowMs, unsigned maxPosts) override {
        // Keeping the arguments lets the test check the key, the units and the limit that
        // SharedPostLimit passes on.
        asked = {key, nowMs, windowMs, maxPosts};
        return oldestMs_;
    }
    struct Asked {
        std::string key;
        int64_t nowMs = 0;
        int64_t windowMs = 0;
        unsigned maxPosts = 0;
    } asked;

private:
    std::optional<int64_t> oldestMs_;
};

struct SharedWaitCase {
    const char* name;
    std::optional<int64_t> oldestAgoMs;  // nullopt: the log recorded the post
    std::optional<std::chrono::seconds> wait;
};

TEST(SharedPostLimit, AsksTheLogAndTurnsItsOldestPostIntoTheWait) {
    // The wait is the window less the age of the oldest post, rounded up to whole seconds: 60000 -
    // 59500 leaves 500 ms, told as 1 s. An age of 60000 leaves nothing, yet the wait is still 1 s,
    // never zero.
    const SharedWaitCase cases[] = {
        {"under the limit", std::nullopt, std::nullopt},
        {"oldest post 10 s into a 60 s window", 10000, 50s},
        {"a part of a second rounds up", 59500, 1s},
        {"oldest post just leaving the window", 60000, 1s},
    };
    testsupport::ManualClock clock(testsupport::LocalTime(2024, 3, 10, 12, 0, 0));
    int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch())
            .count();
    for (const SharedWaitCase& c : cases) {
        // The log answers with a point in time, not an age, so the row's age is taken off the
        // current time.
        FixedPostLog log(c.oldestAgoMs ? std::optional(nowMs - *c.oldestAgoMs) : std::nullopt);
        SharedPostLimit limit(log, PostLimitSettings{3, 60s});
        EXPECT_EQ(limit.TryCharge("10.0.0.1", clock.Now()), c.wait) << c.name;
        EXPECT_EQ(log.asked.key, "10.0.0.1") << c.name;
        EXPECT_EQ(log.asked.nowMs, nowMs) << c.name;
        EXPECT_EQ(log.asked.windowMs, 60000) << c.name;
        EXPECT_EQ(log.asked.maxPosts, 3u) << c.name;
    }
}

TEST(FormTokens, ValidOnlyWithTheMatchingCookieUntilExpiry) {
    testsupport::ManualClock clock(testsupport::LocalTime(2024, 3, 10, 12, 0, 0));
    FormTokens tokens(clock, kKey, 3600s);
    std::string token = tokens.Issue();
    EXPECT_EQ(token.size(), 112u);
    // The clock has not moved between the two, so the difference cannot come from the time of
    // issue.
    EXPECT_NE(token, tokens.Issue());
    EXPECT_TRUE(tokens.IsValid(token, token));
    EXPECT_FALSE(tokens.IsValid(token, "")) << "no cookie";
    EXPECT_FALSE(tokens.IsValid(token, tokens.Issue())) << "another form's cookie";
    clock.Advance(3599s);
    EXPECT_TRUE(tokens.IsValid(token, token)) << "one second before expiry";
    // The expiry instant itself is already too late: valid at 3599 s, refused at 3600 s.
    clock.Advance(1s);
    EXPECT_FALSE(tokens.IsValid(token, token)) << "expired";
}

TEST(FormTokens, AnyInstanceWithTheSameKeyAcceptsAndNoOtherDoes) {
    testsupport::ManualClock clock(testsupport::LocalTime(2024, 3, 10, 12, 0, 0));
    // The issuing object is gone after this line, so a token must be checkable from the key and
    // the clock alone.
    std::string token = FormTokens(clock, kKey).Issue();
    EXPECT_TRUE(FormTokens(clock, kKey).IsValid(token, token));
    EXPECT_FALSE(FormTokens(clock, std::string(32, 'x')).IsValid(token, token));
}

TEST(FormTokens, AChangedTokenIsRefused) {
    testsupport::ManualClock clock(testsupport::LocalTime(2024, 3, 10, 12, 0, 0));
    FormTokens tokens(clock, kKey);
    std::string token = tokens.Issue();
    // One digit each in the nonce, the expiry and the signature, then shape errors.
    for (size_t at : {size_t{0}, size_t{40}, size_t{47}, size_t{100}}) {
        std::string changed = token;
        // The swap always changes the character and leaves a digit in its place, so the shape
        // stays right. Passing the changed token as the cookie too rules out a mismatch as the
        // reason for refusal.
        changed[at] = changed[at] == '0' ? '1' : '0';
        EXPECT_FALSE(tokens.IsValid(changed, changed)) << "digit " << at;
    }
    std::string upper = token;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    for (const std::string& bad : {token.substr(1), token + "0", upper, std::string(112, 'z')}) {
        EXPECT_FALSE(tokens.IsValid(bad, bad)) << bad;
    }
}

TEST(FormTokens, AnOpenFormOutlivesAFloodOfNewForms) {
    testsupport::ManualClock clock(testsupport::LocalTime(2024, 3, 10, 12, 0, 0));
    FormTokens tokens(clock, kKey);
    std::string early = tokens.Issue();
    // The clock stands still, so only the number of tokens issued since could push the early one
    // out.
    for (int i = 0; i < 130000; ++i) tokens.Issue();
    EXPECT_TRUE(tokens.IsValid(early, early));
}

}  // namespace
}  // namespace jokeserver
