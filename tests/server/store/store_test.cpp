// The stores on real databases: one suite run against an SQLite file and
// against a PostgreSQL server of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <future>
#include <thread>

#include "PostgresDatabaseTest.h"
#include "PostgresTestServer.h"
#include "TempDatabase.h"
#include "server/store/migrations.h"
#include "server/store/open_store.h"
#include "server/store/postgres_store.h"
#include "server/store/seed.h"
#include "server/store/sqlite_store.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;
using testing::Property;
using testing::Throws;
using testing::ThrowsMessage;

// The key is computed from the normalised text, so the normalising has to come first. Author and
// time are fixed values that the tests compare against.
NewJoke Row(const std::string& text) {
    NewJoke row;
    row.text = NormalizeJokeText(text);
    row.dedupKey = DuplicateKey(row.text);
    row.author = "作者";
    row.submitterAddress = "127.0.0.1";
    row.submittedAt = 1700000000;
    return row;
}

// Runs SQL on an SQLite connection of its own, as another process would.
std::string SqliteQueryOne(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* connection = nullptr;
    sqlite3_open(db.c_str(), &connection);
    sqlite3_stmt* statement = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        // A NULL column comes back as a null pointer, from which a std::string must not be built.
        const unsigned char* text = sqlite3_column_text(statement, 0);
        result = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return result;
}

enum class Backend { Sqlite, Postgres };

// Runs each test once per backend. A PostgreSQL run gets a new database on a shared server, and an
// SQLite run a path in a temporary folder, so tests do not see each other's rows.
class StoreTest : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            postgres_ = testsupport::SharedPostgres();
            // Skipping returns from SetUp at once and keeps the test body from running, so the
            // null pointer is not used. The SQLite runs are not affected.
            if (!postgres_) GTEST_SKIP() << "PostgreSQL server programs are not installed";
            database_ = postgres_->CreateDatabase();
        }
    }

    bool IsPostgres() const { return GetParam() == Backend::Postgres; }
    // What --db would say.
    std::string Target() const { return IsPostgres() ? postgres_->Uri(database_) : db_.string(); }
    // Each call makes a separate store on the same database, so a test that calls it twice acts as
    // two servers.
    std::unique_ptr<JokeStore> Open() const { return OpenStore(Target()); }

    // Runs SQL on a connection of its own and returns the first value.
    std::string QueryOne(const std::string& sql) const {
        return IsPostgres() ? postgres_->Query(database_, sql) : SqliteQueryOne(db_, sql);
    }
    // PostgreSQL keeps the version in a table, SQLite in the user_version field of the file. An
    // empty answer makes stoi throw, so a failed query cannot pass as a version.
    int StoredSchemaVersion() const {
        return std::stoi(QueryOne(IsPostgres() ? "SELECT max(version) FROM schema_version"
                                               : "PRAGMA user_version"));
    }
    // Taken from the migrations themselves, so the tests that use it need no edit when a migration
    // is added.
    int NewestSchemaVersion() const {
        return OrderMigrations(IsPostgres() ? PostgresSchemaFiles() : SchemaFiles()).back().version;
    }

    testsupport::TempDatabase temp_;
    std::filesystem::path db_ = temp_.Path();
    // Stays null in SQLite runs, so it may be used only where IsPostgres() is true.
    testsupport::PostgresTestServer* postgres_ = nullptr;
    std::string database_;
};

TEST_P(StoreTest, NewDatabaseIsMigrated) {
    auto store = Open();
    EXPECT_EQ(StoredSchemaVersion(), NewestSchemaVersion());
    if (!IsPostgres()) {
        // WAL mode is recorded in the database file, which is why a separate connection can see
        // it.
        EXPECT_EQ(QueryOne("PRAGMA journal_mode"), "wal");
    }
}

TEST_P(StoreTest, SeedsOnlyAnEmptyDatabase) {
    auto store = Open();
    EXPECT_TRUE(store->SeedIfEmpty({Row("甲"), Row("乙")}));
    // The joke is new, yet it is refused: what counts is whether the database is empty, not
    // whether the row is already there.
    EXPECT_FALSE(store->SeedIfEmpty({Row("丙")}));
    auto approved = store->ApprovedJokes();
    ASSERT_EQ(approved.size(), 2u);
    EXPECT_EQ(approved[0].text, "甲");
    EXPECT_EQ(approved[0].decidedAt, 0) << "seed jokes count as approved long ago";
}

// Four stores open one new database at the same moment, each trying to migrate and then seed it.
// Exactly one may report that it seeded, and the others must neither fail nor add rows.
TEST_P(StoreTest, ServersStartingTogetherMigrateAndSeedOnce) {
    std::vector<NewJoke> seed = SeedRows(SeedJokesText(), 1700000000);
    ASSERT_GT(seed.size(), 10u);
    constexpr int kServers = 4;
    // A starting gate: the threads wait on the shared future until set_value below releases them
    // together.
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<bool>> seeded;
    for (int i = 0; i < kServers; ++i) {
        // The async policy forces real threads. A deferred task would run only inside get(), one
        // after another, and nothing would race.
        seeded.push_back(std::async(std::launch::async, [&] {
            start.wait();
            return Open()->SeedIfEmpty(seed);
        }));
    }
    go.set_value();
    int seeders = 0;
    // get() rethrows what its thread threw, so a server that failed to open or migrate fails the
    // test here.
    for (auto& result : seeded) seeders += result.get() ? 1 : 0;
    EXPECT_EQ(seeders, 1);
    // Equal to one set of seed rows, which rules out both a second seeding and a partial one.
    EXPECT_EQ(QueryOne("SELECT count(*) FROM jokes"), std::to_string(seed.size()));
    EXPECT_EQ(StoredSchemaVersion(), NewestSchemaVersion());
}

TEST_P(StoreTest, PendingJokesWaitForModeration) {
    auto store = Open();
    int64_t id = store->AddPending(Row("一个新笑话"));
    EXPECT_TRUE(store->ApprovedJokes().empty());
    auto pending = store->PendingJokes();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, id);
    EXPECT_EQ(pending[0].author, "作者");
    EXPECT_EQ(pending[0].submittedAt, 1700000000);

    store->SetStatus(id, JokeStatus::Approved, 1700000100);
    EXPECT_TRUE(store->PendingJokes().empty());
    ASSERT_EQ(store->ApprovedJokes().size(), 1u);
    EXPECT_EQ(store->ApprovedJokes()[0].decidedAt, 1700000100);
    // A joke that is already approved can still be decided again.
    store->SetStatus(id, JokeStatus::Rejected, 1700000200);
    EXPECT_TRUE(store->ApprovedJokes().empty()) << "rejecting takes it out of rotation";
}

TEST_P(StoreTest, DuplicatesAndUnknownIdsAreTypedErrors) {
    auto store = Open();
    store->AddPending(Row("你好 世界"));
    // Differs from the stored joke only by the space, which the duplicate key leaves out.
    EXPECT_THAT([&] { store->AddPending(Row("你好世界")); },
                Throws<StoreError>(Property(&StoreError::Kind, StoreErrorKind::Duplicate)))
        << "duplicate stored";
    EXPECT_THAT([&] { store->SetStatus(999, JokeStatus::Approved, 0); },
                Throws<StoreError>(Property(&StoreError::Kind, StoreErrorKind::NotFound)))
        << "unknown id accepted";
    // In PostgreSQL a failed statement blocks the rest of its transaction until a rollback, so
    // this also shows that the errors left no transaction open.
    EXPECT_EQ(store->PendingJokes().size(), 1u) << "the store still works after the errors";
}

TEST_P(StoreTest, TextIsStoredAsGivenWithoutSqlInjection) {
    auto store = Open();
    // Holds a closing quote, a comment mark, a parameter marker, a backslash and double quotes.
    // Row() normalises it first, so the test also relies on normalising leaving this text as it
    // is.
    std::string tricky = "'); DROP TABLE jokes; -- $1 \\ \"引号\"";
    int64_t id = store->AddPending(Row(tricky));
    EXPECT_EQ(store->PendingJokes().at(0).text, tricky);
    // Read over a separate connection, so the store cannot hide a change by undoing it when it
    // reads.
    EXPECT_EQ(QueryOne("SELECT text FROM jokes WHERE id = " + std::to_string(id)), tricky);
}

TEST_P(StoreTest, ReopeningKeepsTheData) {
    // This store is destroyed at the end of the statement, so what is read below comes from the
    // database and not from its memory.
    Open()->AddPending(Row("留下来的笑话"));
    auto reopened = Open();
    ASSERT_EQ(reopened->PendingJokes().size(), 1u);
    EXPECT_EQ(reopened->PendingJokes()[0].text, "留下来的笑话");
}

// Marks are only compared for being equal or not; the test expects no order between them.
TEST_P(StoreTest, ChangeMarkMovesWhenAnotherConnectionModerates) {
    auto store = Open();
    uint64_t mark = store->ExternalChangeMark();
    int64_t id = store->AddPending(Row("甲"));
    EXPECT_EQ(store->ExternalChangeMark(), mark) << "a post changes nothing that is served";
    Open()->SetStatus(id, JokeStatus::Approved, 1);
    uint64_t approved = store->ExternalChangeMark();
    EXPECT_NE(approved, mark);
    // Compared with the mark taken after the approval, so each decision has to move it again.
    Open()->SetStatus(id, JokeStatus::Rejected, 2);
    EXPECT_NE(store->ExternalChangeMark(), approved);
}

TEST_P(StoreTest, DuplicateKeysOfAnEarlierRuleAreRefreshed) {
    auto store = Open();
    // As the earlier rule, which only removed white space, stored them.
    QueryOne(
        "INSERT INTO jokes (id, text, dedup_key, status, submitted_at) VALUES "
        "(1, 'ＡＢＣ，笑话', 'ＡＢＣ，笑话', 'approved', 1), (2, 'abc,笑话', 'abc,笑话', "
        "'pending', 2), (3, '好 笑', '好笑', 'approved', 3), (4, 'Ｘ１', 'y1', 'approved', 4), "
        "(5, 'Ｙ１', 'x1', 'rejected', 5)");
    // Three rows change: 1, 4 and 5. Rows 2 and 3 already hold the key that the current rule
    // gives.
    EXPECT_EQ(store->RefreshDuplicateKeys(DuplicateKey), 3u);
    auto keyOf = [&](int id) {
        return QueryOne("SELECT dedup_key FROM jokes WHERE id = " + std::to_string(id));
    };
    // The current rule turns row 1 into the key that row 2 already holds, so row 1 gets that key
    // followed by a line break and its id.
    EXPECT_EQ(keyOf(1), "abc,笑话\n1") << "a copy stored earlier keeps a key of its own";
    EXPECT_EQ(keyOf(2), "abc,笑话");
    EXPECT_EQ(keyOf(3), "好笑");
    // Row 4 holds y1 and needs x1, while row 5 holds x1 and needs y1. Writing the final keys one
    // row at a time would make the two equal for a moment.
    EXPECT_EQ(keyOf(4), "x1") << "keys swap places";
    EXPECT_EQ(keyOf(5), "y1");
    // The key with the suffix must count as up to date, or row 1 would be rewritten on each
    // refresh.
    EXPECT_EQ(store->RefreshDuplicateKeys(DuplicateKey), 0u) << "nothing left to change";
    // In order these match the key shared by rows 1 and 2, then row 4, then row 5. Row 5 is
    // rejected, so a rejected joke still blocks a repeat.
    for (const char* copy : {"ＡＢＣ， 笑话", "X1", "y1"}) {
        EXPECT_THAT([&] { store->AddPending(Row(copy)); },
                    Throws<StoreError>(Property(&StoreError::Kind, StoreErrorKind::Duplicate)))
            << copy;
    }
}

TEST_P(StoreTest, RefusesASchemaNewerThanItKnows) {
    // Creates the schema, so that there is a version to overwrite.
    Open();
    QueryOne(IsPostgres() ? "UPDATE schema_version SET version = 999"
                          : "PRAGMA user_version = 999");
    EXPECT_THAT([&] { Open(); }, ThrowsMessage<StoreError>(HasSubstr("newer")))
        << "opened a newer schema";
}

TEST_P(StoreTest, UnopenableDatabaseIsAClearErrorWithoutThePassword) {
    // Both targets contain missing_db, so one matcher serves both: a database the server does not
    // have, and a file in a folder that does not exist. Only the PostgreSQL target carries a
    // password.
    std::string target = IsPostgres() ? "postgresql://jokeserver_test:hunter2@/missing_db?host=" +
                                            postgres_->Folder().string()
                                      : (temp_.Folder() / "missing_db" / "jokes.db").string();
    EXPECT_THAT(
        [&] { OpenStore(target); },
        ThrowsMessage<StoreError>(AllOf(HasSubstr("missing_db"), Not(HasSubstr("hunter2")))));
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::Sqlite ? "sqlite" : "postgres";
                         });

TEST(OpenStore, TellsConnectionStringsFromFiles) {
    struct Case {
        const char* db;
        bool server;
    };
    // An equals sign alone does not make a connection string, as ./a=b.db shows, and neither does
    // a known keyword when the string has an unclosed quote. Both count as files.
    const Case cases[] = {
        {"jokes.db", false},
        {"/var/lib/jokeserver/jokes.db", false},
        {"./a=b.db", false},
        {"postgresql://jokes@db.example/jokes", true},
        {"postgres:///jokes?host=/run/postgresql", true},
        {"host=/run/postgresql dbname=jokes", true},
        {"dbname=jokes", true},
        {"host=/run/postgresql dbname='unclosed", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsDatabaseServer(c.db), c.server) << c.db;
}

// The PostgreSQL server goes away under a store that is in use, and comes back.
class PostgresConnectionLoss : public testsupport::PostgresDatabaseTest {};

TEST_F(PostgresConnectionLoss, FailsFastAsUnavailableThenReconnectsByItself) {
    PostgresTimeouts timeouts;
    timeouts.operation = std::chrono::milliseconds(2000);
    // Kept short, so that several reconnection attempts fit into the ten seconds allowed below.
    timeouts.reconnectPause = std::chrono::milliseconds(100);
    PostgresStore store(postgres_->Uri(database_), timeouts);
    store.AddPending(Row("停机之前"));

    postgres_->Stop();
    // Kept in step with the server: true from here until Start() has returned.
    stopped_ = true;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto began = std::chrono::steady_clock::now();
        // The same store is used three times, so the test covers the first call on the broken
        // connection as well as later calls that find no server.
        EXPECT_THAT([&] { store.AddPending(Row("停机期间" + std::to_string(attempt))); },
                    Throws<StoreError>(Property(&StoreError::Kind, StoreErrorKind::Unavailable)))
            << "attempt " << attempt;
        // The failure must come sooner than the two-second operation limit, not by running into
        // it.
        EXPECT_LT(std::chrono::steady_clock::now() - began, timeouts.operation)
            << "attempt " << attempt;
    }
    // With the server away the mark cannot be read, and the store must say so instead of returning
    // an old value.
    EXPECT_THROW(store.ExternalChangeMark(), StoreError);

    postgres_->Start();
    stopped_ = false;
    std::vector<StoredJoke> pending;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reading is retried on the same store until it has reconnected or ten seconds have passed.
    while (pending.empty() && std::chrono::steady_clock::now() < deadline) {
        try {
            pending = store.PendingJokes();
        } catch (const StoreError& error) {
            // Until then only Unavailable is acceptable; an error of another kind ends the test at
            // once.
            ASSERT_EQ(error.Kind(), StoreErrorKind::Unavailable) << error.what();
        }
    }
    // Only the post from before the stop is there, so none of the three that failed was stored
    // after all.
    ASSERT_EQ(pending.size(), 1u) << "nothing unacknowledged was stored";
    EXPECT_EQ(pending[0].text, "停机之前");
    store.AddPending(Row("恢复之后"));
    EXPECT_EQ(store.PendingJokes().size(), 2u);
}

// The post count that servers on one PostgreSQL database share.
class PostgresPostLog : public testing::Test {
protected:
    void SetUp() override {
        postgres_ = testsupport::SharedPostgres();
        if (!postgres_) GTEST_SKIP() << "PostgreSQL server programs are not installed";
        database_ = postgres_->CreateDatabase();
    }

    // Times in the post log are in milliseconds, unlike the seconds in Row(). The window below is
    // 600,000 ms, ten minutes.
    static constexpr int64_t kStart = 1700000000000;
    static constexpr int64_t kWindow = 600000;
    testsupport::PostgresTestServer* postgres_ = nullptr;
    std::string database_;
};

TEST_F(PostgresPostLog, CountsPerAddressAcrossServersWithinTheWindow) {
    PostgresStore first(postgres_->Uri(database_));
    PostgresStore second(postgres_->Uri(database_));
    // A false result means the post was recorded. A refusal returns the time of the oldest post
    // still inside the window.
    EXPECT_FALSE(first.RecordPostIfUnder("192.0.2.1", kStart, kWindow, 3));
    EXPECT_FALSE(second.RecordPostIfUnder("192.0.2.1", kStart + 1000, kWindow, 3));
    EXPECT_FALSE(first.RecordPostIfUnder("192.0.2.1", kStart + 2000, kWindow, 3));
    EXPECT_EQ(second.RecordPostIfUnder("192.0.2.1", kStart + 3000, kWindow, 3), kStart)
        << "the fourth post, on another server, is over the limit";
    EXPECT_FALSE(second.RecordPostIfUnder("2001:db8::/64", kStart + 3000, kWindow, 3))
        << "other addresses have their own count";
    // At 599,999 ms the posts at 0, 1000 and 2000 all still count, so the limit of three is
    // reached.
    EXPECT_EQ(first.RecordPostIfUnder("192.0.2.1", kStart + kWindow - 1, kWindow, 3), kStart)
        << "one millisecond before the first post leaves the window";
    // At 600,000 ms the first post has left and two remain, so this one is recorded. Had the
    // refused post at 3000 been logged, there would still be three.
    EXPECT_FALSE(first.RecordPostIfUnder("192.0.2.1", kStart + kWindow, kWindow, 3))
        << "exactly when it leaves";
    // The window now holds the posts at 1000, 2000 and 600,000, so the oldest is the one at 1000.
    EXPECT_EQ(second.RecordPostIfUnder("192.0.2.1", kStart + kWindow, kWindow, 3), kStart + 1000);
}

TEST_F(PostgresPostLog, ADatabaseOfTheFirstVersionGetsTheTableOnStart) {
    { PostgresStore store(postgres_->Uri(database_)); }
    // As the first version left it: the tables of later versions gone.
    postgres_->Query(database_,
                     "DROP TABLE recent_posts, search_state, joke_gram_counts, joke_grams, "
                     "joke_search, joke_categories, categories, moderation_decisions, "
                     "moderator_sessions, moderators, login_failures");
    postgres_->Query(database_, "ALTER TABLE jokes DROP COLUMN retracted_at");
    // The version is set back together with the tables and the column, so that the next store runs
    // the later migrations again. A new migration needs its changes undone above as well.
    postgres_->Query(database_, "UPDATE schema_version SET version = 1");
    PostgresStore store(postgres_->Uri(database_));
    // A fixed number, which has to be raised with each new PostgreSQL migration.
    EXPECT_EQ(store.SchemaVersion(), 7);
    EXPECT_FALSE(store.RecordPostIfUnder("192.0.2.1", kStart, kWindow, 1));
}

// Eight threads on four stores make 24 attempts with one address and one time, and exactly five
// may be recorded.
TEST_F(PostgresPostLog, PostsAtTheSameMomentCountOneByOne) {
    constexpr unsigned kLimit = 5;
    std::vector<std::unique_ptr<PostgresStore>> servers;
    for (int i = 0; i < 4; ++i) {
        servers.push_back(std::make_unique<PostgresStore>(postgres_->Uri(database_)));
    }
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<int>> recorded;
    for (int i = 0; i < 8; ++i) {
        // The loop variable is captured by value because it changes while the threads run. The
        // list of stores is complete by then and is only read.
        recorded.push_back(std::async(std::launch::async, [&, i] {
            start.wait();
            int count = 0;
            for (int post = 0; post < 3; ++post) {
                // Threads 0 and 4 share store 0, and so on, so posts compete inside one store as
                // well as between stores. A false result counts as one recorded post.
                count += servers[i % servers.size()]->RecordPostIfUnder("198.51.100.7", kStart,
                                                                        kWindow, kLimit)
                             ? 0
                             : 1;
            }
            return count;
        }));
    }
    go.set_value();
    int total = 0;
    for (auto& result : recorded) total += result.get();
    // If counting and recording were separate steps, several threads could see room for the same
    // last place and the total would pass five.
    EXPECT_EQ(total, static_cast<int>(kLimit));
    // The table agrees with what the callers were told, so a refused attempt leaves no row.
    EXPECT_EQ(postgres_->Query(database_, "SELECT count(*) FROM recent_posts"),
              std::to_string(kLimit));
}

}  // namespace
}  // namespace jokeserver
