// Sessions: only the hash of the id is stored; idle and absolute expiry.
#include <gtest/gtest.h>

#include "ManualClock.h"
#include "TempDatabase.h"
#include "server/admin/moderator_sessions.h"
#include "server/store/sqlite_store.h"

namespace jokeserver {
namespace {

using std::chrono::minutes;

// Runs ModeratorSessions on a real SQLite file and a clock that moves only when a test advances
// it, so hours pass at once. Each test starts sessions for the moderator that SetUp adds, then
// checks both what Resolve answers for a cookie value and what the store holds under its hash. The
// members are built in the order declared: the store needs the path from temp_, and sessions_
// needs the store and the clock.
class ModeratorSessionsTest : public testing::Test {
protected:
    void SetUp() override { store_.AddModerator({"小明", "hash", 0}); }

    testsupport::TempDatabase temp_;
    SqliteStore store_{temp_.Path().string()};
    testsupport::ManualClock clock_{testsupport::LocalTime(2026, 3, 10, 9, 0, 0)};
    ModeratorSessions sessions_{store_, clock_,
                                SessionLimits{minutes(30), minutes(12 * 60), minutes(1)}};
};

TEST_F(ModeratorSessionsTest, TheDatabaseHoldsTheHashOfTheIdNotTheId) {
    StartedSession started = sessions_.Start("小明", "192.0.2.1");
    EXPECT_EQ(started.cookieValue.size(), 64u) << "256 bits in hex";
    EXPECT_EQ(started.csrfToken.size(), 64u);
    // Looking up the raw cookie value must fail and its hash must succeed, which shows which of
    // the two is the key.
    EXPECT_FALSE(store_.FindSession(started.cookieValue));
    ASSERT_TRUE(store_.FindSession(SessionIdHash(started.cookieValue)));
    std::optional<SessionRecord> session = sessions_.Resolve(started.cookieValue);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->moderator, "小明");
    EXPECT_EQ(session->csrfToken, started.csrfToken);
    // What the database holds does not log anyone in.
    EXPECT_FALSE(sessions_.Resolve(SessionIdHash(started.cookieValue)));
    EXPECT_FALSE(sessions_.Resolve(""));
    EXPECT_NE(sessions_.Start("小明", "192.0.2.1").cookieValue, started.cookieValue);
}

TEST_F(ModeratorSessionsTest, AnIdleSessionEndsAndUseKeepsOneAlive) {
    StartedSession idle = sessions_.Start("小明", "192.0.2.1");
    StartedSession used = sessions_.Start("小明", "192.0.2.1");
    // Each gap of 20 minutes is under the idle limit of 30, but two are over it, so the second
    // round passes only if Resolve counts as use.
    for (int i = 0; i < 5; ++i) {
        clock_.Advance(minutes(20));
        ASSERT_TRUE(sessions_.Resolve(used.cookieValue)) << "used every 20 minutes";
    }
    EXPECT_FALSE(sessions_.Resolve(idle.cookieValue)) << "unused for 100 minutes";
    EXPECT_FALSE(store_.FindSession(SessionIdHash(idle.cookieValue))) << "and deleted";
}

TEST_F(ModeratorSessionsTest, EverySessionEndsAtItsAbsoluteLimit) {
    StartedSession started = sessions_.Start("小明", "192.0.2.1");
    // 35 steps of 20 minutes make 700, still inside the limit of 720. The step after the loop
    // reaches 720 exactly, which already ends the session. No gap comes near the idle limit, so
    // that cannot be the cause.
    for (int i = 0; i < 12 * 3 - 1; ++i) {
        clock_.Advance(minutes(20));
        ASSERT_TRUE(sessions_.Resolve(started.cookieValue)) << i;
    }
    clock_.Advance(minutes(20));
    EXPECT_FALSE(sessions_.Resolve(started.cookieValue)) << "12 hours after the login";
}

TEST_F(ModeratorSessionsTest, EndingASessionEndsItInTheDatabase) {
    StartedSession started = sessions_.Start("小明", "192.0.2.1");
    sessions_.End(started.cookieValue);
    EXPECT_FALSE(store_.FindSession(SessionIdHash(started.cookieValue)));
    EXPECT_FALSE(sessions_.Resolve(started.cookieValue));
}

}  // namespace
}  // namespace jokeserver
