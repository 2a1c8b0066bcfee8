// The SQLite store on real database files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "TempDatabase.h"
#include "server/store/migrations.h"
#include "server/store/sqlite_store.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

using testing::HasSubstr;
using testing::Property;
using testing::Throws;
using testing::ThrowsMessage;

NewJoke Row(const std::string& text) {
    NewJoke row;
    row.text = NormalizeJokeText(text);
    row.dedupKey = DuplicateKey(row.text);
    row.author = "作者";
    row.submitterAddress = "127.0.0.1";
    row.submittedAt = 1700000000;
    return row;
}

// Runs SQL on a connection of its own, as another process would.
std::string QueryOne(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* connection = nullptr;
    sqlite3_open(db.c_str(), &connection);
    sqlite3_stmt* statement = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        result = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return result;
}

class StoreTest : public testing::Test {
protected:
    test::TempDatabase database;
    std::filesystem::path db = database.path();
};

TEST_F(StoreTest, NewDatabaseIsMigratedInWalMode) {
    SqliteStore store(db.string());
    int newest = OrderMigrations(SchemaFiles()).back().version;
    EXPECT_EQ(store.SchemaVersion(), newest);
    EXPECT_EQ(QueryOne(db, "PRAGMA journal_mode"), "wal");
}

TEST_F(StoreTest, SeedsOnlyAnEmptyDatabase) {
    SqliteStore store(db.string());
    EXPECT_TRUE(store.SeedIfEmpty({Row("甲"), Row("乙")}));
    EXPECT_FALSE(store.SeedIfEmpty({Row("丙")}));
    auto approved = store.ApprovedJokes();
    ASSERT_EQ(approved.size(), 2u);
    EXPECT_EQ(approved[0].text, "甲");
    EXPECT_EQ(approved[0].decidedAt, 0) << "seed jokes count as approved long ago";
}

TEST_F(StoreTest, PendingJokesWaitForModeration) {
    SqliteStore store(db.string());
    int64_t id = store.AddPending(Row("一个新笑话"));
    EXPECT_TRUE(store.ApprovedJokes().empty());
    auto pending = store.PendingJokes();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, id);
    EXPECT_EQ(pending[0].author, "作者");

    store.SetStatus(id, JokeStatus::Approved, 1700000100);
    EXPECT_TRUE(store.PendingJokes().empty());
    ASSERT_EQ(store.ApprovedJokes().size(), 1u);
    EXPECT_EQ(store.ApprovedJokes()[0].decidedAt, 1700000100);
}

TEST_F(StoreTest, DuplicatesAndUnknownIdsAreTypedErrors) {
    SqliteStore store(db.string());
    store.AddPending(Row("你好 世界"));
    EXPECT_THAT([&] { store.AddPending(Row("你好世界")); },
                Throws<StoreError>(Property(&StoreError::kind, StoreErrorKind::Duplicate)))
        << "duplicate stored";
    EXPECT_THAT([&] { store.SetStatus(999, JokeStatus::Approved, 0); },
                Throws<StoreError>(Property(&StoreError::kind, StoreErrorKind::NotFound)))
        << "unknown id accepted";
}

TEST_F(StoreTest, TextIsStoredAsGivenWithoutSqlInjection) {
    SqliteStore store(db.string());
    std::string tricky = "'); DROP TABLE jokes; --";
    int64_t id = store.AddPending(Row(tricky));
    EXPECT_EQ(store.PendingJokes().at(0).text, tricky);
    EXPECT_EQ(QueryOne(db, "SELECT text FROM jokes WHERE id = " + std::to_string(id)), tricky);
}

TEST_F(StoreTest, ReopeningKeepsTheData) {
    {
        SqliteStore store(db.string());
        store.AddPending(Row("留下来的笑话"));
    }
    SqliteStore reopened(db.string());
    ASSERT_EQ(reopened.PendingJokes().size(), 1u);
    EXPECT_EQ(reopened.PendingJokes()[0].text, "留下来的笑话");
}

TEST_F(StoreTest, ChangeMarkMovesOnlyForOtherConnections) {
    SqliteStore store(db.string());
    uint64_t mark = store.ExternalChangeMark();
    int64_t id = store.AddPending(Row("甲"));
    EXPECT_EQ(store.ExternalChangeMark(), mark) << "own writes";
    {
        SqliteStore other(db.string());
        other.SetStatus(id, JokeStatus::Approved, 1);
    }
    EXPECT_NE(store.ExternalChangeMark(), mark);
}

TEST_F(StoreTest, RefusesASchemaNewerThanItKnows) {
    { SqliteStore store(db.string()); }
    QueryOne(db, "PRAGMA user_version = 999");
    EXPECT_THAT([&] { SqliteStore store(db.string()); },
                ThrowsMessage<StoreError>(HasSubstr("newer")))
        << "opened a newer schema";
}

TEST_F(StoreTest, UnopenablePathIsAClearError) {
    EXPECT_THAT(
        [&] { SqliteStore store((database.folder() / "missing-folder" / "jokes.db").string()); },
        ThrowsMessage<StoreError>(HasSubstr("missing-folder")));
}

}  // namespace
}  // namespace jokeserver
