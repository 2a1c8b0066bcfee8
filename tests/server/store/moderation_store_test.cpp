// Moderators, sessions, decisions and retraction, on both stores alike.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "PostgresTestServer.h"
#include "TempDatabase.h"
#include "server/store/open_store.h"
#include "server/store/store_contents.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// Runs the same tests on SQLite and on PostgreSQL through the JokeStore interface. SetUp opens
// store_ on the database that Target names, and the helpers build jokes, requests and sessions
// with fixed people, addresses and times, so the tests can compare exact values. Typically a joke
// is added as pending, its id goes into a request, and the outcome of Moderate is checked against
// the stored joke, the approved set and the decision log. Two tests open a second store: one on
// the same database to compete with the first, one on a separate file to receive a copy.
enum class Backend { Sqlite, Postgres };

class ModerationStoreTest : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            postgres_ = testsupport::SharedPostgres();
            // Skipping in SetUp also keeps the test body from running, so nothing touches store_
            // while it is still null.
            if (!postgres_) GTEST_SKIP() << "PostgreSQL server programs are not installed";
            database_ = postgres_->CreateDatabase();
        }
        // Comes after CreateDatabase, since for PostgreSQL Target builds the address from
        // database_.
        store_ = OpenStore(Target());
    }

    std::string Target() const {
        return GetParam() == Backend::Postgres ? postgres_->Uri(database_) : temp_.Path().string();
    }

    // Adds a joke that awaits a decision and returns its id. The key is made from the normalised
    // text, not the text passed in. A null store means store_.
    int64_t Pending(const std::string& text, JokeStore* store = nullptr) {
        NewJoke row;
        row.text = NormalizeJokeText(text);
        row.dedupKey = DuplicateKey(row.text);
        row.author = "作者";
        row.submitterAddress = "192.0.2.7";
        row.submittedAt = 1700000000;
        return (store ? *store : *store_).AddPending(row);
    }

    // Requests carry the time 1700000500 unless a test changes it, and the tests look for it as
    // decidedAt. The new text and key are left unset; an edit has to fill in both.
    ModerationRequest Request(int64_t id, ModerationAction action, std::string who = "小明") {
        ModerationRequest request;
        request.jokeId = id;
        request.action = action;
        request.moderator = std::move(who);
        request.client = "198.51.100.4";
        request.at = 1700000500;
        return request;
    }

    // Creation and last-seen time both start at the given time, which also goes into the token:
    // 1700009000 gives csrf-1700009000.
    SessionRecord Session(std::string idHash, std::string moderator, int64_t at = 1700000000) {
        return {std::move(idHash), std::move(moderator), "csrf-" + std::to_string(at), at, at,
                "192.0.2.1"};
    }

    testsupport::PostgresTestServer* postgres_ = nullptr;
    std::string database_;
    testsupport::TempDatabase temp_;
    // Declared after temp_, so it is destroyed first, while the temporary database it uses is
    // still there.
    std::unique_ptr<JokeStore> store_;
};

// PostgreSQL's client library takes text as C strings: "mod\0x" must not
// be read as "mod".
TEST_P(ModerationStoreTest, ANameWithAZeroByteIsNeverAnotherModeratorsName) {
    store_->AddModerator({"mod", "hash-1", 1700000000});
    std::optional<ModeratorRecord> found;
    try {
        // The length 5 keeps the bytes from the zero on; built from the literal alone, the string
        // would end at mod and name the real moderator.
        found = store_->FindModerator(std::string("mod\0x", 5));
    } catch (const StoreError&) {
        // Refusing the name is as good as not finding it.
    }
    EXPECT_FALSE(found);
}

TEST_P(ModerationStoreTest, KeepsModeratorsAndEndsTheirSessionsWithAPasswordOrARemoval) {
    store_->AddModerator({"小明", "hash-1", 1700000000});
    store_->AddModerator({"amy", "hash-2", 1700000001});
    EXPECT_THROW(store_->AddModerator({"小明", "hash-3", 1700000002}), StoreError);
    // Still hash-1: the refused second add did not overwrite the row.
    EXPECT_EQ(store_->FindModerator("小明"), (ModeratorRecord{"小明", "hash-1", 1700000000}));
    EXPECT_FALSE(store_->FindModerator("nobody"));
    ASSERT_EQ(store_->Moderators().size(), 2u);
    // Listed by name, not in the order added: amy came second.
    EXPECT_EQ(store_->Moderators()[0].name, "amy");

    store_->AddSession(Session("a1", "小明"));
    store_->AddSession(Session("a2", "小明"));
    store_->AddSession(Session("b1", "amy"));
    EXPECT_THROW(store_->AddSession(Session("x1", "nobody")), StoreError)
        << "no session for a moderator who does not exist";

    EXPECT_TRUE(store_->SetModeratorPassword("小明", "hash-new"));
    EXPECT_EQ(store_->FindModerator("小明")->passwordHash, "hash-new");
    EXPECT_FALSE(store_->FindSession("a1")) << "a new password ends every session";
    EXPECT_FALSE(store_->FindSession("a2"));
    EXPECT_TRUE(store_->FindSession("b1")) << "of that moderator only";
    EXPECT_FALSE(store_->SetModeratorPassword("nobody", "x"));

    EXPECT_TRUE(store_->RemoveModerator("amy"));
    EXPECT_FALSE(store_->FindSession("b1")) << "a removal ends the sessions";
    EXPECT_FALSE(store_->RemoveModerator("amy"));
}

TEST_P(ModerationStoreTest, SessionsAreFoundTouchedEndedAndExpired) {
    store_->AddModerator({"小明", "hash", 1700000000});
    store_->AddSession(Session("old", "小明", 1700000000));
    store_->AddSession(Session("idle", "小明", 1700005000));
    store_->AddSession(Session("live", "小明", 1700009000));
    std::optional<SessionRecord> live = store_->FindSession("live");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->moderator, "小明");
    EXPECT_EQ(live->csrfToken, "csrf-1700009000");
    store_->TouchSession("live", 1700009500);
    EXPECT_EQ(store_->FindSession("live")->lastSeenAt, 1700009500);

    // Idle since before 1700006000, or made before 1700001000.
    EXPECT_EQ(store_->EndExpiredSessions(1700006000, 1700001000), 2u);
    // The session old was made and last seen before both limits. The session idle was last seen at
    // 1700005000, before the first limit, though made after the second. The session live, touched
    // at 1700009500, stays.
    EXPECT_FALSE(store_->FindSession("old"));
    EXPECT_FALSE(store_->FindSession("idle"));
    EXPECT_TRUE(store_->EndSession("live"));
    EXPECT_FALSE(store_->EndSession("live"));
    EXPECT_FALSE(store_->FindSession("live"));
}

TEST_P(ModerationStoreTest, RecordsEachDecisionOnceAndRefusesTheSecond) {
    int64_t id = Pending("第一个笑话");
    ModerationResult approved = store_->Moderate(Request(id, ModerationAction::Approve));
    EXPECT_EQ(approved.outcome, ModerationOutcome::Done);
    ModerationResult late = store_->Moderate(Request(id, ModerationAction::Reject, "amy"));
    EXPECT_EQ(late.outcome, ModerationOutcome::AlreadyDecided);
    EXPECT_EQ(late.currentStatus, "approved");
    EXPECT_EQ(store_->Moderate(Request(999, ModerationAction::Approve)).outcome,
              ModerationOutcome::NotFound);

    std::vector<DecisionRecord> decisions = store_->Decisions(10);
    // The refused request and the one for an unknown joke leave no entry: only the approval is
    // logged.
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].jokeId, id);
    EXPECT_EQ(decisions[0].action, "approve");
    EXPECT_EQ(decisions[0].moderator, "小明");
    EXPECT_EQ(decisions[0].client, "198.51.100.4");
    EXPECT_EQ(decisions[0].decidedAt, 1700000500);
    EXPECT_EQ(decisions[0].textBefore, "第一个笑话");
    // Stays empty for a plain approval; an edit fills it in.
    EXPECT_EQ(decisions[0].textAfter, "");
    ASSERT_EQ(store_->ApprovedJokes().size(), 1u);
    EXPECT_EQ(store_->ApprovedJokes()[0].decidedAt, 1700000500);
}

// Two servers (two connections) decide the same jokes at the same moment.
TEST_P(ModerationStoreTest, TwoConnectionsDecidingOneJokeEndInOneDecision) {
    std::unique_ptr<JokeStore> other = OpenStore(Target());
    constexpr int kJokes = 20;
    std::vector<int64_t> ids;
    for (int i = 0; i < kJokes; ++i) ids.push_back(Pending("笑话" + std::to_string(i)));
    // Counts only the decisions this store won; a joke the other side decided first does not come
    // back as Done.
    auto decideAll = [&](JokeStore& store, ModerationAction action) {
        int done = 0;
        for (int64_t id : ids) {
            if (store.Moderate(Request(id, action)).outcome == ModerationOutcome::Done) ++done;
        }
        return done;
    };
    // launch::async forces a second thread; a deferred task would run only at get(), after the
    // rejections, with nothing left to compete for. Each thread keeps to its own store, and ids is
    // only read.
    auto approving = std::async(std::launch::async,
                                [&] { return decideAll(*store_, ModerationAction::Approve); });
    int rejected = decideAll(*other, ModerationAction::Reject);
    // Waits for the thread to finish, so store_ is free again for the checks below.
    int approved = approving.get();
    EXPECT_EQ(approved + rejected, kJokes);
    // The limit of 100 is above the 20 jokes, so a joke decided twice would show as a 21st entry.
    EXPECT_EQ(store_->Decisions(100).size(), static_cast<size_t>(kJokes));
    EXPECT_EQ(store_->ApprovedJokes().size(), static_cast<size_t>(approved));
}

TEST_P(ModerationStoreTest, AnEditReplacesTheTextAndIsRecordedWithBoth) {
    int64_t taken = Pending("已经有的笑话");
    store_->Moderate(Request(taken, ModerationAction::Approve));
    int64_t id = Pending("原来的 笑话");

    ModerationRequest copy = Request(id, ModerationAction::EditApprove);
    copy.newText = "已经有的笑话";
    // The request brings the key along with the text, and this key already belongs to the joke
    // approved above.
    copy.newDedupKey = DuplicateKey(copy.newText);
    EXPECT_THROW(store_->Moderate(copy), StoreError) << "an edit into a copy is a duplicate";
    EXPECT_EQ(store_->FindJoke(id)->status, JokeStatus::Pending) << "and nothing changed";

    ModerationRequest edit = Request(id, ModerationAction::EditApprove);
    edit.newText = "改过的笑话";
    edit.newDedupKey = DuplicateKey(edit.newText);
    EXPECT_EQ(store_->Moderate(edit).outcome, ModerationOutcome::Done);
    std::optional<StoredJoke> joke = store_->FindJoke(id);
    ASSERT_TRUE(joke);
    EXPECT_EQ(joke->text, "改过的笑话");
    EXPECT_EQ(joke->status, JokeStatus::Approved);
    EXPECT_EQ(joke->submitterAddress, "192.0.2.7");
    EXPECT_EQ(store_->FindApproved({.text = "改过"}).jokes.size(), 1u) << "indexed as edited";
    // The old words must be gone from the search too, or a joke could be found by text it no
    // longer has.
    EXPECT_EQ(store_->FindApproved({.text = "原来"}).jokes.size(), 0u);
    // Decisions come newest first, so a limit of 1 gives this edit and not the earlier approval.
    DecisionRecord recorded = store_->Decisions(1).front();
    EXPECT_EQ(recorded.action, "edit-approve");
    EXPECT_EQ(recorded.textBefore, "原来的 笑话");
    EXPECT_EQ(recorded.textAfter, "改过的笑话");
}

TEST_P(ModerationStoreTest, ARetractedJokeLeavesTheServedSetUntilRestored) {
    int64_t id = Pending("要撤回的笑话");
    store_->Moderate(Request(id, ModerationAction::Approve));
    EXPECT_EQ(store_->Moderate(Request(id, ModerationAction::Restore)).outcome,
              ModerationOutcome::AlreadyDecided)
        << "only a retracted joke is restored";

    ModerationRequest retract = Request(id, ModerationAction::Retract);
    // Differs from the approval's 1700000500, so the checks below can tell the two times apart.
    retract.at = 1700000900;
    EXPECT_EQ(store_->Moderate(retract).outcome, ModerationOutcome::Done);
    EXPECT_TRUE(store_->ApprovedJokes().empty());
    // The search is checked apart from the approved list: a retracted joke must leave both.
    EXPECT_TRUE(store_->FindApproved({.text = "撤回"}).jokes.empty());
    std::vector<StoredJoke> retracted = store_->RetractedJokes();
    ASSERT_EQ(retracted.size(), 1u);
    EXPECT_EQ(retracted[0].retractedAt, 1700000900);
    EXPECT_EQ(retracted[0].decidedAt, 1700000500) << "the approval's time stays";

    EXPECT_EQ(store_->Moderate(Request(id, ModerationAction::Restore)).outcome,
              ModerationOutcome::Done);
    EXPECT_EQ(store_->ApprovedJokes().size(), 1u);
    EXPECT_EQ(store_->FindApproved({.text = "撤回"}).jokes.size(), 1u);
    EXPECT_TRUE(store_->RetractedJokes().empty());
    std::vector<DecisionRecord> decisions = store_->Decisions(10);
    // Approve, retract and restore: the restore refused at the start left no entry.
    ASSERT_EQ(decisions.size(), 3u);
    EXPECT_EQ(decisions[0].action, "restore");
    EXPECT_EQ(decisions[1].action, "retract");
}

TEST_P(ModerationStoreTest, ACopyCarriesModeratorsDecisionsAndRetractionsButNoSessions) {
    store_->AddModerator({"小明", "hash", 1700000000});
    store_->AddSession(Session("s1", "小明"));
    int64_t id = Pending("撤回再复制");
    store_->Moderate(Request(id, ModerationAction::Approve));
    store_->Moderate(Request(id, ModerationAction::Retract));
    StoreContents contents = store_->ReadContents();
    ASSERT_EQ(contents.moderators.size(), 1u);
    ASSERT_EQ(contents.decisions.size(), 2u);

    testsupport::TempDatabase target;
    // The target is a SQLite file on both runs, so the PostgreSQL run copies from one kind of
    // store to the other.
    std::unique_ptr<JokeStore> copy = OpenStore(target.Path().string());
    ContentsWriteOptions replacing;
    replacing.replace = true;
    ASSERT_TRUE(copy->WriteContents(contents, replacing).written);
    EXPECT_EQ(copy->Moderators(), store_->Moderators());
    EXPECT_EQ(copy->Decisions(10), store_->Decisions(10));
    EXPECT_EQ(copy->RetractedJokes().size(), 1u);
    EXPECT_EQ(copy->ReadContents().jokes, contents.jokes);
    EXPECT_FALSE(copy->FindSession("s1")) << "a copy logs everyone out";
    // New decisions in the copy get new ids.
    int64_t next = Pending("复制后的新笑话", copy.get());
    copy->Moderate(Request(next, ModerationAction::Approve));
    // Decisions(1) gives the approval just made in the copy; its id must lie past the last one
    // copied.
    EXPECT_GT(copy->Decisions(1).front().id, contents.decisions.back().id);
}

INSTANTIATE_TEST_SUITE_P(Stores, ModerationStoreTest,
                         testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const testing::TestParamInfo<Backend>& info) {
                             // The backend's name becomes part of each test's name, so a filter
                             // can run one store alone.
                             return info.param == Backend::Sqlite ? "sqlite" : "postgres";
                         });

}  // namespace
}  // namespace jokeserver
