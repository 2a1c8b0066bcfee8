// Moving the data between stores: every row as it was, ids kept, in one
// transaction on the target; on real SQLite files and a real PostgreSQL server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "PostgresDatabaseTest.h"
#include "PostgresTestServer.h"
#include "RowName.h"
#include "TempDatabase.h"
#include "server/store/open_store.h"
#include "server/store/postgres_store.h"
#include "server/store/store_contents.h"
#include "server/text/joke_text.h"

namespace jokeserver {

// Copies a small set of jokes from store to store with ReadContents and WriteContents and compares
// what comes back. The round-trip tests chain calls of Written, which opens a target by name,
// writes into it and reads it again. The parameterized test first fills a target with two jokes,
// then writes the sample over them as its WriteCase says and expects either the new rows or the
// old ones, no mixture. Databases supplies the targets of that test.
void PrintTo(const JokeRecord& joke, std::ostream* os) {
    *os << "#" << joke.id << " " << joke.text << " key=" << joke.dedupKey << " by " << joke.author
        << " status=" << static_cast<int>(joke.status) << " at " << joke.submittedAt << " decided "
        << (joke.decidedAt ? std::to_string(*joke.decidedAt) : "-") << " from "
        << joke.submitterAddress;
}

namespace {

using testing::HasSubstr;
using testing::Property;
using testing::Throws;

// Builds a row as a store should hold it: text normalised, key made from the normalised text, and
// submittedAt set to 1700000000 plus the id, so joke 5 was submitted at 1700000005 and a mixed-up
// row shows.
JokeRecord Joke(int64_t id, const std::string& text, JokeStatus status,
                std::optional<int64_t> decidedAt, std::string author = "",
                std::string address = "") {
    std::string normalised = NormalizeJokeText(text);
    return {id,
            normalised,
            DuplicateKey(normalised),
            std::move(author),
            status,
            1700000000 + id,
            decidedAt,
            std::move(address)};
}

// Every state, ids with gaps, a seed joke (decided at 0), pending ones
// (decided never), authors and addresses, text that needs quoting.
StoreContents SampleContents() {
    StoreContents contents;
    // In id order, since the tests compare whole vectors. The highest id, 40, makes 41 the next
    // one expected after a copy, and DuplicateKeyHalfWay copies the entry at index 1.
    contents.jokes = {
        Joke(1, "种子笑话", JokeStatus::Approved, 0),
        Joke(2, "被批准的\n两行笑话", JokeStatus::Approved, 1700000500, "张三", "192.0.2.7"),
        Joke(5, "等待审核", JokeStatus::Pending, std::nullopt, "", "2001:db8::/64"),
        Joke(9, "被拒绝的 '); DROP TABLE jokes; --", JokeStatus::Rejected, 1700000900, "李四",
             "198.51.100.1"),
        Joke(40, "Ｅｍｏｊｉ 😀 和全角", JokeStatus::Pending, std::nullopt, "王五", "127.0.0.1"),
    };
    return contents;
}

enum class Backend { Sqlite, Postgres };

// A database of either kind, as --db would name it.
class Databases {
public:
    // Must be called before Make for PostgreSQL, which uses the server pointer stored here. A null
    // pointer means there is no server to use, and the test is skipped.
    bool Available(Backend backend) {
        if (backend == Backend::Sqlite) return true;
        postgres_ = testsupport::SharedPostgres();
        return postgres_ != nullptr;
    }
    std::string Make(Backend backend) {
        if (backend == Backend::Postgres) {
            // A new database each time; its name is kept so that ConnectionLostHalfWay can reach
            // the same one.
            postgresName_ = postgres_->CreateDatabase();
            return postgres_->Uri(postgresName_);
        }
        return (temp_.Folder() / ("db" + std::to_string(++files_) + ".db")).string();
    }
    testsupport::PostgresTestServer* Postgres() const { return postgres_; }
    // The database the last Make made on the PostgreSQL server.
    const std::string& PostgresName() const { return postgresName_; }

private:
    testsupport::PostgresTestServer* postgres_ = nullptr;
    std::string postgresName_;
    testsupport::TempDatabase temp_;
    int files_ = 0;
};

// Returns what the store reads back rather than the contents passed in, so a caller can compare
// the two or hand the result on to the next store. A refused write fails the test but does not
// stop it.
StoreContents Written(const std::string& database, const StoreContents& contents) {
    auto store = OpenStore(database);
    ContentsWriteResult result = store->WriteContents(contents, {});
    EXPECT_TRUE(result.written);
    return store->ReadContents();
}

class PostgresRoundTrip : public testsupport::PostgresDatabaseTest {};

TEST_F(PostgresRoundTrip, SqliteToPostgresAndBackKeepsEveryRowAndIdsGoOn) {
    testsupport::TempDatabase first, last;
    StoreContents sample = SampleContents();
    StoreContents fromSqlite = Written(first.Path().string(), sample);
    EXPECT_EQ(fromSqlite.jokes, sample.jokes);
    // SQLite brings no post log, so hasPostLog tells a source without one from a PostgreSQL source
    // whose log is merely empty, as checked below.
    EXPECT_FALSE(fromSqlite.hasPostLog);

    std::string target = postgres_->Uri(database_);
    StoreContents inPostgres = Written(target, fromSqlite);
    EXPECT_EQ(inPostgres.jokes, sample.jokes);
    EXPECT_TRUE(inPostgres.hasPostLog);
    EXPECT_TRUE(inPostgres.recentPosts.empty());

    StoreContents backInSqlite = Written(last.Path().string(), inPostgres);
    EXPECT_EQ(backInSqlite.jokes, sample.jokes);

    // New posts get ids past the copied ones, on both.
    NewJoke post{"复制之后的新笑话", DuplicateKey("复制之后的新笑话"), "", "192.0.2.1", 1};
    // The highest copied id is 40, so the next is 41. The copy brings its own ids, and the
    // target's numbering has to follow them or a new post could clash with a copied row.
    EXPECT_EQ(OpenStore(target)->AddPending(post), 41);
    EXPECT_EQ(OpenStore(last.Path().string())->AddPending(post), 41);
    // A copied key still counts as taken.
    NewJoke copy{"等待 审核", DuplicateKey("等待 审核"), "", "", 1};
    // The copied joke has no space and this one has; both give the same key, so the post is
    // refused.
    EXPECT_THAT([&] { OpenStore(target)->AddPending(copy); },
                Throws<StoreError>(Property(&StoreError::Kind, StoreErrorKind::Duplicate)));
}

TEST_F(PostgresRoundTrip, ThePostLogGoesFromPostgresToPostgres) {
    std::string source = postgres_->Uri(database_);
    {
        PostgresStore store(source);
        store.WriteContents(SampleContents(), {});
        store.RecordPostIfUnder("192.0.2.7", 1700000000000, 600000, 10);
        store.RecordPostIfUnder("192.0.2.7", 1700000001000, 600000, 10);
        store.RecordPostIfUnder("2001:db8::/64", 1700000002000, 600000, 10);
    }
    StoreContents read = OpenStore(source, OpenMode::ExistingOnly)->ReadContents();
    std::vector<RecordedPost> expected = {{"192.0.2.7", 1700000000000},
                                          {"192.0.2.7", 1700000001000},
                                          {"2001:db8::/64", 1700000002000}};
    EXPECT_EQ(read.recentPosts, expected);

    std::string target = postgres_->Uri(postgres_->CreateDatabase());
    StoreContents copied = Written(target, read);
    EXPECT_EQ(copied.recentPosts, expected);
    PostgresStore moved(target);
    EXPECT_EQ(moved.RecordPostIfUnder("192.0.2.7", 1700000003000, 600000, 2), 1700000000000)
        << "the limit counts the copied posts";
}

// What a write into a target that holds data does, on each kind of target.
struct WriteCase {
    const char* name;
    Backend backend;
    // Changes the contents to write (or nothing), and the options.
    void (*prepare)(StoreContents& contents, ContentsWriteOptions& options, Databases& databases,
                    const std::string& target);
    bool replace;
    // The outcome: written, or an error of this kind, or refused (neither).
    std::optional<StoreErrorKind> error;
    bool written;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

// Leaves the sample as it is, so the replace flag alone decides the outcome.
void NoChange(StoreContents&, ContentsWriteOptions&, Databases&, const std::string&) {}

// A source edited by hand: two rows with one key; the second fails half-way.
void DuplicateKeyHalfWay(StoreContents& contents, ContentsWriteOptions&, Databases&,
                         const std::string&) {
    contents.jokes.push_back(contents.jokes[1]);
    contents.jokes.back().id = 99;
}

// The database server ends the copy's connection after two rows.
void ConnectionLostHalfWay(StoreContents&, ContentsWriteOptions& options, Databases& databases,
                           const std::string&) {
    // The callback runs during WriteContents, after this function has returned; the captured
    // reference stays valid because the test body owns databases.
    options.afterEachJoke = [&databases](size_t written) {
        // Two of the five rows are written by then, so the loss falls inside the copy.
        if (written != 2) return;
        // Runs on a connection of its own, which pg_backend_pid() spares while the other sessions
        // in that database are ended, the copy's among them.
        databases.Postgres()->Query(
            databases.PostgresName(),
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
            "current_database() AND pid <> pg_backend_pid()");
    };
}

class WriteIntoHeldTarget : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteIntoHeldTarget, WritesAllOrLeavesTheTargetAsItWas) {
    const WriteCase& c = GetParam();
    Databases databases;
    if (!databases.Available(c.backend)) GTEST_SKIP() << "PostgreSQL is not installed";
    std::string target = databases.Make(c.backend);
    StoreContents held;
    held.jokes = {Joke(3, "目标里原有的笑话", JokeStatus::Approved, 0),
                  Joke(120, "目标里原有的待审笑话", JokeStatus::Pending, std::nullopt)};
    StoreContents before = Written(target, held);

    StoreContents contents = SampleContents();
    ContentsWriteOptions options;
    options.replace = c.replace;
    c.prepare(contents, options, databases, target);
    std::optional<StoreErrorKind> error;
    ContentsWriteResult result;
    try {
        // If this throws, result keeps its initial state, and the failing rows count on written
        // being false there. The store closes with the statement, so the check below opens the
        // target afresh.
        result = OpenStore(target)->WriteContents(contents, options);
    } catch (const StoreError& failure) {
        error = failure.Kind();
        std::cout << c.name << ": " << failure.what() << "\n";
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(result.written, c.written) << c.name;
    StoreContents after = OpenStore(target)->ReadContents();
    if (c.written) {
        EXPECT_EQ(after.jokes, contents.jokes) << c.name;
        return;
    }
    EXPECT_EQ(after.jokes, before.jokes) << c.name << ": the target changed";
    if (!error) {
        // A refusal is no exception: it reports the 2 jokes already held.
        EXPECT_EQ(result.jokesFound, 2) << c.name;
    }
    NewJoke post{"之后的新笑话", DuplicateKey("之后的新笑话"), "", "", 1};
    // One past the held 120. The sample's 40 or the added 99 must not have left a mark on the
    // numbering.
    EXPECT_EQ(OpenStore(target)->AddPending(post), 121) << c.name << ": ids go on as before";
}

// Named by prefix, so that the PostgreSQL rows run apart (and show as skipped).
INSTANTIATE_TEST_SUITE_P(
    Sqlite, WriteIntoHeldTarget,
    testing::Values(WriteCase{"refused", Backend::Sqlite, NoChange, false, std::nullopt, false},
                    WriteCase{"replaced", Backend::Sqlite, NoChange, true, std::nullopt, true},
                    WriteCase{"duplicate key half way", Backend::Sqlite, DuplicateKeyHalfWay, true,
                              StoreErrorKind::Duplicate, false}),
    testsupport::RowName());
INSTANTIATE_TEST_SUITE_P(
    Postgres, WriteIntoHeldTarget,
    testing::Values(WriteCase{"refused", Backend::Postgres, NoChange, false, std::nullopt, false},
                    WriteCase{"replaced", Backend::Postgres, NoChange, true, std::nullopt, true},
                    WriteCase{"duplicate key half way", Backend::Postgres, DuplicateKeyHalfWay,
                              true, StoreErrorKind::Duplicate, false},
                    WriteCase{"connection lost half way", Backend::Postgres, ConnectionLostHalfWay,
                              true, StoreErrorKind::Unavailable, false}),
    testsupport::RowName());

}  // namespace
}  // namespace jokeserver
