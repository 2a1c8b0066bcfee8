// A retracted joke leaves the served set at the next look; today's joke of the
// day moves only when it is itself the one retracted.
#include <gtest/gtest.h>

#include <set>

#include "ManualClock.h"
#include "TempDatabase.h"
#include "server/jokes/joke_service.h"
#include "server/store/sqlite_store.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// Runs a joke service over a temporary database and retracts jokes while a manual clock stands
// still. SetUp stores and approves the jokes, and Retract changes the store and then reloads, so
// the service sees the new state. The tests compare the daily joke and the random round before and
// after, partly against a second service on the same store.
class RetractionTest : public testing::Test {
protected:
    void SetUp() override {
        // Approved the day before: every joke takes part in today's choice.
        for (int i = 0; i < kJokes; ++i) {
            NewJoke row;
            row.text = "笑话 " + std::to_string(i);
            // The key comes from the text, and the number in each text keeps the jokes distinct.
            row.dedupKey = DuplicateKey(row.text);
            row.submittedAt = UnixSeconds(yesterday_);
            int64_t id = store_.AddPending(row);
            store_.Moderate({id, ModerationAction::Approve, "小明", "", UnixSeconds(yesterday_)});
            ids_.push_back(id);
        }
        jokes_.Reload();
    }

    void Retract(int64_t id) {
        store_.Moderate({id, ModerationAction::Retract, "小明", "", UnixSeconds(clock_.Now())});
        jokes_.Reload();
    }

    static constexpr int kJokes = 7;
    const TimePoint yesterday_ = testsupport::LocalTime(2026, 3, 9, 12, 0, 0);
    testsupport::TempDatabase temp_;
    // Members are built in declaration order and destroyed in reverse, so the database path exists
    // before the store opens it, and the store and clock outlive the service using them.
    SqliteStore store_{temp_.Path().string()};
    testsupport::ManualClock clock_{testsupport::LocalTime(2026, 3, 10, 9, 0, 0)};
    JokeService jokes_{store_, clock_, 42};
    std::vector<int64_t> ids_;
};

TEST_F(RetractionTest, RetractingAnotherJokeKeepsTodaysJoke) {
    int64_t today = jokes_.Daily()->id;
    for (int64_t id : ids_) {
        // Sparing the last id too leaves two jokes, or one if the last is today's.
        if (id != today && id != ids_.back()) Retract(id);
    }
    EXPECT_EQ(jokes_.Daily()->id, today) << "the day's joke stays under its readers' eyes";
    // A fresh server (another instance, a restart) agrees.
    JokeService restarted(store_, clock_, 7);
    restarted.Reload();
    EXPECT_EQ(restarted.Daily()->id, today);
}

TEST_F(RetractionTest, RetractingTodaysJokeReplacesItEverywhereAlike) {
    int64_t today = jokes_.Daily()->id;
    Retract(today);
    // Six of the seven jokes remain, so a replacement must exist.
    ASSERT_TRUE(jokes_.Daily());
    EXPECT_NE(jokes_.Daily()->id, today);
    JokeService restarted(store_, clock_, 7);
    restarted.Reload();
    EXPECT_EQ(restarted.Daily()->id, jokes_.Daily()->id);
}

TEST_F(RetractionTest, ARetractedJokeLeavesTheRandomRoundAtOnce) {
    Retract(ids_[2]);
    std::set<int64_t> served;
    // 21 draws over six remaining ids make three full rounds and a half, enough for each id to
    // appear and for the retracted one to show up if it were still served.
    for (int i = 0; i < 3 * kJokes; ++i) served.insert(jokes_.NextRandom()->id);
    EXPECT_EQ(served.size(), static_cast<size_t>(kJokes - 1));
    EXPECT_FALSE(served.contains(ids_[2]));
    EXPECT_FALSE(jokes_.Find(ids_[2]));
}

}  // namespace
}  // namespace jokeserver
