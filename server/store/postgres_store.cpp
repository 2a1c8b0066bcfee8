/*
 * Opens the PostgreSQL database, migrates or checks its schema, and runs the statements that add,
 * seed, decide, re-key and copy jokes and limit posts. Connection keeps one connection and
 * replaces it when it breaks. Ordinary calls reach it through WithConnection or InTransaction; the
 * constructor, RefreshDuplicateKeys, ReadContents and WriteContents lock mutex_ themselves and use
 * the longer start-up timeout. Where a joke's status changes, its search rows change in the same
 * transaction. Advisory and table locks order the work of several servers on one database.
 */
#include "server/store/postgres_store.h"

#include <algorithm>
#include <chrono>

#include "server/store/postgres_moderation.h"
#include "server/store/postgres_search_index.h"
#include "server/store/postgres_transaction.h"

#include "server/store/embedded_files.h"
#include "server/store/joke_status.h"
#include "server/store/migrations.h"
#include "server/store/seed.h"
#include "server/store/store_contents.h"

namespace jokeserver {
namespace {

// Advisory lock keys ("jokeschm", "jokeseed" as numbers): held for one
// transaction, so servers starting together migrate and seed one after another.
constexpr const char* kLockSchema = "SELECT pg_advisory_xact_lock(7696166733024455021)";
constexpr const char* kLockSeed = "SELECT pg_advisory_xact_lock(7696166733091287396)";
// Posts from one address are counted one at a time across all servers; the
// two-key form is a key space apart from the one-key locks above.
constexpr const char* kLockAddress = "SELECT pg_advisory_xact_lock(1886351988, hashtext($1))";

// How often one server deletes old post rows of all addresses.
constexpr int64_t kPrunePeriodMs = 60000;

// A migration may rewrite a big table, and a second server waits for the first.
constexpr std::chrono::seconds kStartUpTimeout{60};

// Jokes a statement writes in a copy: a bounded statement, few round trips.
constexpr size_t kJokesPerStatement = 1000;

// The columns of jokes as array parameters, for one INSERT ... SELECT * FROM unnest.
class JokeColumns {
public:
    // Adds one element to each of the nine columns. They must stay equally long, because unnest
    // fills a shorter array up with NULL instead of failing.
    void Add(const JokeRecord& joke) {
        ids_.push_back(joke.id);
        texts_.push_back(joke.text);
        keys_.push_back(joke.dedupKey);
        authors_.push_back(joke.author);
        statuses_.emplace_back(StatusName(joke.status));
        submitted_.push_back(joke.submittedAt);
        // The literal starts as "{", so a size above 1 means that an element is already there. An
        // undecided joke followed by one decided at 50 gives "{NULL" and then "{NULL,50".
        // PostgresNumberArray takes plain numbers and has no way to write NULL, so these two
        // columns are built by hand.
        if (decided_.size() > 1) decided_ += ',';
        decided_ += joke.decidedAt ? std::to_string(*joke.decidedAt) : "NULL";
        addresses_.push_back(joke.submitterAddress);
        if (retracted_.size() > 1) retracted_ += ',';
        retracted_ += joke.retractedAt ? std::to_string(*joke.retractedAt) : "NULL";
    }
    // The order is that of $1 to $9 in the INSERT of WriteContents. The closing braces go on
    // copies, so the members stay open for further calls of Add.
    std::vector<std::string> Parameters() const {
        return {PostgresNumberArray(ids_),
                PostgresTextArray(texts_),
                PostgresTextArray(keys_),
                PostgresTextArray(authors_),
                PostgresTextArray(statuses_),
                PostgresNumberArray(submitted_),
                decided_ + "}",
                PostgresTextArray(addresses_),
                retracted_ + "}"};
    }

private:
    std::vector<int64_t> ids_;
    std::vector<std::string> texts_, keys_, authors_, statuses_, addresses_;
    std::vector<int64_t> submitted_;
    // Both literals stay without their closing brace until Parameters adds it.
    std::string decided_ = "{";
    std::string retracted_ = "{";
};

}  // namespace

// Connects and prepares the schema before it returns, so a failure means no store at all. target_
// is made from the member connectionString_, as the parameter has been moved from by then; this
// needs connectionString_ to be declared before target_ in the class.
PostgresStore::PostgresStore(std::string connectionString, PostgresTimeouts timeouts, OpenMode mode)
    : connectionString_(std::move(connectionString)),
      target_(DescribePostgresTarget(connectionString_).value_or("PostgreSQL database")),
      timeouts_(timeouts) {
    // Connection works on members that mutex_ guards, so the lock is taken before it is called,
    // here as in the other methods that call it directly.
    std::lock_guard lock(mutex_);
    Deadline deadline = std::chrono::steady_clock::now() + kStartUpTimeout;
    try {
        if (mode == OpenMode::CreateOrMigrate) {
            Migrate(Connection(deadline), deadline);
        } else {
            // This mode only reads the version; no table is created and no migration runs.
            CheckSchema(Connection(deadline), deadline);
        }
    } catch (const StoreError& error) {
        // Keeps the error's kind and puts the database in front of the message. Exceptions of
        // other types, handled below, become Failure.
        throw StoreError(error.Kind(), target_ + ": " + error.what());
    } catch (const std::exception& error) {
        throw StoreError(StoreErrorKind::Failure, target_ + ": " + error.what());
    }
}

PostgresStore::~PostgresStore() = default;

// The first connection is not a reconnect: 0 or 1 made gives 0, and 3 made gives 2. The test keeps
// the unsigned subtraction from wrapping at 0, and one load serves both the test and the result.
uint64_t PostgresStore::Reconnects() const {
    uint64_t made = connections_.load();
    return made > 0 ? made - 1 : 0;
}

// Returns the open connection or makes a new one; the caller holds mutex_. The reference is good
// until a later call finds the connection unusable and replaces it.
PostgresConnection& PostgresStore::Connection(Deadline deadline) {
    if (connection_ && connection_->Usable()) return *connection_;
    // The broken connection goes before the new one is tried. If that fails, connection_ stays
    // empty and the next call comes through here again.
    connection_.reset();
    auto now = std::chrono::steady_clock::now();
    // During the pause after a failed attempt, calls fail at once with the last error instead of
    // each waiting for a connection. With a pause of 5 s, an attempt begun at second 100 that
    // failed makes calls before second 105 fail here; one at 105 tries again.
    if (now < nextConnectAttempt_) {
        throw StoreError(StoreErrorKind::Unavailable, lastConnectError_ + " (trying again soon)");
    }
    try {
        connection_ = std::make_unique<PostgresConnection>(connectionString_, deadline);
        // Counted once the constructor has returned, so failed attempts do not show in Reconnects.
        ++connections_;
    } catch (const StoreError& error) {
        // The pause runs from the start of the attempt, as now was taken before it: an attempt
        // that took 3 s of a 5 s pause leaves 2 s.
        nextConnectAttempt_ = now + timeouts_.reconnectPause;
        lastConnectError_ = error.what();
        throw;
    }
    return *connection_;
}

// Does everything in one transaction. PostgreSQL rolls back table changes too, so when a script
// fails the schema and its version stay as they were.
void PostgresStore::Migrate(PostgresConnection& connection, Deadline deadline) {
    std::vector<Migration> ordered = OrderMigrations(PostgresSchemaFiles());
    // The last in order has the highest version; with no migrations at all the newest counts as 0.
    int newest = ordered.empty() ? 0 : ordered.back().version;
    // A first start on a large database made before the search index indexes
    // it all: each statement has a deadline of its own.
    auto soon = [first = deadline] {
        return std::max(first, std::chrono::steady_clock::now() + kStartUpTimeout);
    };
    RunInTransactionEach(connection, soon, [&] {
        // Comes before the table is created as well as before the version is read, since two
        // servers running CREATE TABLE IF NOT EXISTS at once can collide. The lock goes by itself
        // when the transaction ends.
        connection.Run(kLockSchema, {}, deadline);
        connection.Run("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)", {},
                       deadline);
        // Read under the lock: another server may have migrated while we waited.
        int current = static_cast<int>(
            connection.Run("SELECT coalesce(max(version), 0) FROM schema_version", {}, deadline)
                .Int(0, 0));
        // Stands before the scripts, so a version it rejects is never migrated.
        RequireUsableSchema(current, newest, OpenMode::CreateOrMigrate);
        std::vector<Migration> pending = PendingMigrations(ordered, current);
        for (const Migration& migration : pending) {
            try {
                connection.RunScript(migration.sql, deadline);
            } catch (const StoreError& error) {
                // Names the script that failed. The constructor then puts the database in front,
                // so the message reads database, script, error.
                throw StoreError(error.Kind(), std::string(migration.name) + ": " + error.what());
            }
        }
        // Leaves the table with a single row. A database at version 3 with a newest migration of 6
        // ends with just 6, written after the last script has run.
        if (!pending.empty()) {
            connection.Run("DELETE FROM schema_version", {}, deadline);
            connection.Run("INSERT INTO schema_version (version) VALUES ($1)",
                           {std::to_string(newest)}, deadline);
        }
        // A database made before the search index, or under another rule of
        // its texts, gets it here, under the lock.
        UpkeepPostgresSearchIndex(connection, SeedJokes(SeedJokesText(), 0), soon);
        // Follows the upkeep, which may have emptied the index for this call to fill. It runs at
        // each migrating start, even with no migration pending, and so also corrects search rows
        // that no longer match the jokes' statuses.
        SyncPostgresSearchIndex(connection, soon);
        return true;
    });
}

// Checks without changing anything: it takes no lock and creates no schema_version table.
void PostgresStore::CheckSchema(PostgresConnection& connection, Deadline deadline) {
    std::vector<Migration> ordered = OrderMigrations(PostgresSchemaFiles());
    int newest = ordered.empty() ? 0 : ordered.back().version;
    int current = 0;
    // to_regclass gives NULL for a missing table where a plain SELECT would fail, so a database
    // without the table counts as version 0. "t" is how PostgreSQL writes true as text.
    if (connection.Run("SELECT to_regclass('schema_version') IS NOT NULL", {}, deadline)
            .Text(0, 0) == "t") {
        current = static_cast<int>(
            connection.Run("SELECT coalesce(max(version), 0) FROM schema_version", {}, deadline)
                .Int(0, 0));
    }
    RequireUsableSchema(current, newest, OpenMode::ExistingOnly);
}

// An empty table has no maximum, and the coalesce turns that into version 0.
int PostgresStore::SchemaVersion() {
    return WithConnection([](PostgresConnection& connection, Deadline deadline) {
        return static_cast<int>(
            connection.Run("SELECT coalesce(max(version), 0) FROM schema_version", {}, deadline)
                .Int(0, 0));
    });
}

// Serves the approved and pending lists in order of id. Retracted jokes have a method of their
// own, RetractedJokes, because their order differs.
std::vector<StoredJoke> PostgresStore::JokesWithStatus(JokeStatus status) {
    return InTransaction([status](PostgresConnection& connection, Deadline deadline) {
        // One transaction: the categories read are those of the jokes read.
        connection.Run("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY", {}, deadline);
        std::vector<StoredJoke> jokes = ReadPostgresJokes(connection.Run(
            std::string(kPostgresJokeColumns) + " FROM jokes WHERE status = $1 ORDER BY id",
            {std::string(StatusName(status))}, deadline));
        ReadPostgresCategories(connection, jokes, deadline);
        return jokes;
    });
}

std::vector<StoredJoke> PostgresStore::ApprovedJokes() {
    return JokesWithStatus(JokeStatus::Approved);
}

std::vector<StoredJoke> PostgresStore::PendingJokes() {
    return JokesWithStatus(JokeStatus::Pending);
}

// Returns the new joke's id. decided_at is not set and so marks the joke as undecided. The unique
// index on dedup_key makes the insert fail when another joke has the key. Nothing is written to
// the search index, which holds approved jokes only.
int64_t PostgresStore::AddPending(const NewJoke& joke) {
    return WithConnection([&joke](PostgresConnection& connection, Deadline deadline) {
        // A single statement commits on its own; the id comes back only once it has.
        return connection
            .Run(
                "INSERT INTO jokes (text, dedup_key, author, status, submitted_at, "
                "submitter_address) VALUES ($1, $2, $3, 'pending', $4, $5) RETURNING id",
                {joke.text, joke.dedupKey, joke.author, std::to_string(joke.submittedAt),
                 joke.submitterAddress},
                deadline)
            .Int(0, 0);
    });
}

// Sets the status whatever it was before and logs no decision; Moderate is the one that checks the
// former status and keeps a record. Throws NotFound when no joke has the id.
void PostgresStore::SetStatus(int64_t id, JokeStatus status, int64_t decidedAt) {
    // The search index changes with the state, in one transaction.
    InTransaction([&](PostgresConnection& connection, Deadline deadline) {
        // RETURNING serves twice: its row shows that the joke exists, and its text is what gets
        // indexed. The update also locks the row until the transaction ends, so no other writer
        // changes the text in between.
        PostgresResult changed = connection.Run(
            "UPDATE jokes SET status = $1, decided_at = $2 WHERE id = $3 RETURNING text",
            {std::string(StatusName(status)), std::to_string(decidedAt), std::to_string(id)},
            deadline);
        if (changed.Rows() == 0) {
            throw StoreError(StoreErrorKind::NotFound, "no joke with id " + std::to_string(id));
        }
        // Done for each status, approved to approved included, since indexing a joke that still
        // has search rows would insert them twice.
        UnindexPostgresJoke(connection, id, deadline);
        if (status == JokeStatus::Approved) {
            IndexPostgresJokes(connection, {{id, changed.Text(0, 0)}}, deadline);
        }
        return true;
    });
}

// Adds the seed in one transaction if the table has no joke of any status, and returns whether it
// did.
bool PostgresStore::SeedCategorizedIfEmpty(const std::vector<SeedJoke>& jokes) {
    return InTransaction([&jokes](PostgresConnection& connection, Deadline deadline) {
        // Taken before the table is looked at. Of two servers that start on an empty database, the
        // second waits here, then sees the first one's jokes and returns false.
        connection.Run(kLockSeed, {}, deadline);
        if (connection.Run("SELECT EXISTS (SELECT 1 FROM jokes)", {}, deadline).Text(0, 0) == "t") {
            return false;
        }
        for (const SeedJoke& seed : jokes) {
            const NewJoke& joke = seed.joke;
            // decided_at 0: the seed counts as approved long ago for the daily joke.
            int64_t id =
                connection
                    .Run(
                        "INSERT INTO jokes (text, dedup_key, author, status, submitted_at, "
                        "decided_at) VALUES ($1, $2, $3, 'approved', $4, 0) RETURNING id",
                        {joke.text, joke.dedupKey, joke.author, std::to_string(joke.submittedAt)},
                        deadline)
                    .Int(0, 0);
            // Seeded jokes go in as approved, so they need their search rows here, in the same
            // transaction.
            IndexPostgresJokes(connection, {{id, joke.text}}, deadline);
            for (const std::string& slug : seed.categorySlugs) {
                // An unknown slug makes the SELECT find no category and the INSERT add nothing,
                // without an error. The row count is what shows it, and the exception keeps a
                // partly categorized seed from being committed.
                if (connection
                        .Run("INSERT INTO joke_categories (category_id, joke_id) "
                             "SELECT id, $2 FROM categories WHERE slug = $1",
                             {slug, std::to_string(id)}, deadline)
                        .AffectedRows() == 0) {
                    throw StoreError(StoreErrorKind::Failure,
                                     "the seed names no category \"" + slug + "\"");
                }
            }
        }
        return true;
    });
}

namespace {

// Reads what the duplicate key rule needs of each joke: id, text and the key now stored.
std::vector<KeyedJoke> ReadKeyedJokes(PostgresConnection& connection, Deadline deadline) {
    PostgresResult rows =
        connection.Run("SELECT id, text, dedup_key FROM jokes ORDER BY id", {}, deadline);
    std::vector<KeyedJoke> jokes;
    jokes.reserve(static_cast<size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) {
        jokes.push_back({rows.Int(row, 0), rows.Text(row, 1), rows.Text(row, 2)});
    }
    return jokes;
}

}  // namespace

// Brings the stored duplicate keys in line with the rule and returns how many changed. The changes
// are worked out twice, first without a table lock and then under it.
size_t PostgresStore::RefreshDuplicateKeys(const DuplicateKeyRule& rule) {
    std::lock_guard lock(mutex_);
    // Once per start, over every joke: the start-up deadline, not a request's.
    Deadline deadline = std::chrono::steady_clock::now() + kStartUpTimeout;
    PostgresConnection& connection = Connection(deadline);
    // Lets a start with nothing to change finish without holding up posts. The list itself is not
    // kept, because jokes may be added or edited before the table is locked.
    if (ChangedDuplicateKeys(ReadKeyedJokes(connection, deadline), rule).empty()) return 0;
    return RunInTransaction(connection, deadline, [&] {
        // Posts from other servers wait (reads don't), so no new row takes a key meanwhile.
        connection.Run("LOCK TABLE jokes IN SHARE ROW EXCLUSIVE MODE", {}, deadline);
        std::vector<KeyChange> changes =
            ChangedDuplicateKeys(ReadKeyedJokes(connection, deadline), rule);
        // Returns changes.size(), which is 0 here, rather than a literal 0, so that both returns
        // of the lambda have the type size_t.
        if (changes.empty()) return changes.size();
        // Keys may swap places; the unique index allows no two rows one key at any moment.
        std::string ids;
        // Builds an array literal such as "{3,8" for jokes 3 and 8; the call below adds the
        // closing brace. The list is not empty at this point, so the opening brace is there.
        for (const KeyChange& change : changes) {
            ids += (ids.empty() ? "{" : ",") + std::to_string(change.id);
        }
        // First pass: each changing joke gets a newline and its id as a key, distinct because ids
        // are. If joke 1 goes from a to b and joke 2 from b to a, writing b to joke 1 directly
        // would clash with joke 2; after this pass both a and b are free.
        connection.Run("UPDATE jokes SET dedup_key = E'\\n' || id WHERE id = ANY($1::bigint[])",
                       {ids + "}"}, deadline);
        // Second pass: the old keys of all changing jokes are out of the way, so the final ones
        // can go in one by one in any order.
        for (const KeyChange& change : changes) {
            connection.Run("UPDATE jokes SET dedup_key = $1 WHERE id = $2",
                           {change.key, std::to_string(change.id)}, deadline);
        }
        return changes.size();
    });
}

uint64_t PostgresStore::ExternalChangeMark() {
    return WithConnection([](PostgresConnection& connection, Deadline deadline) {
        return static_cast<uint64_t>(
            connection.Run("SELECT counter FROM joke_changes", {}, deadline).Int(0, 0));
    });
}

}  // namespace jokeserver

namespace jokeserver {

// Records a post and returns nullopt, or, when the address has reached maxPosts in the window,
// records nothing and returns the time of its oldest post there. With a window of 60000 and a
// limit of 3, posts at 10000, 20000 and 30000 make a call at 50000 return 10000. At 70000 the
// first has left the window, two remain, and the post is recorded.
std::optional<int64_t> PostgresStore::RecordPostIfUnder(const std::string& addressKey,
                                                        int64_t nowMs, int64_t windowMs,
                                                        unsigned maxPosts) {
    std::string now = std::to_string(nowMs);
    std::string windowStart = std::to_string(nowMs - windowMs);
    return InTransaction([&](PostgresConnection& connection, Deadline deadline) {
        // Without the lock two servers could both count 2 of 3 posts and both add one. Two
        // addresses with the same hash merely wait for each other; the rows are still counted by
        // address.
        connection.Run(kLockAddress, {addressKey}, deadline);
        // Either branch removes this address's posts that left the window, so the count below
        // needs no time condition. The wider delete uses this call's window for all addresses, so
        // callers have to share one window length.
        if (nowMs - lastPruneMs_ >= kPrunePeriodMs) {
            connection.Run("DELETE FROM recent_posts WHERE posted_at <= $1", {windowStart},
                           deadline);
            lastPruneMs_ = nowMs;
        } else {
            connection.Run("DELETE FROM recent_posts WHERE address = $1 AND posted_at <= $2",
                           {addressKey, windowStart}, deadline);
        }
        PostgresResult recent = connection.Run(
            "SELECT count(*), coalesce(min(posted_at), 0) FROM recent_posts WHERE address = $1",
            {addressKey}, deadline);
        // A refused post is not stored, so repeated tries do not lengthen the wait. With maxPosts
        // 0 every call ends here, and an address without rows gets 0 from the coalesce.
        if (recent.Int(0, 0) >= static_cast<int64_t>(maxPosts)) {
            return std::optional<int64_t>(recent.Int(0, 1));
        }
        connection.Run("INSERT INTO recent_posts (address, posted_at) VALUES ($1, $2)",
                       {addressKey, now}, deadline);
        return std::optional<int64_t>();
    });
}

}  // namespace jokeserver

namespace jokeserver {

// Reads the whole database for a copy. The search index is not part of it, as WriteContents builds
// it again from the jokes.
StoreContents PostgresStore::ReadContents() {
    std::lock_guard lock(mutex_);
    // Every row at once: the start-up deadline, not a request's.
    Deadline deadline = std::chrono::steady_clock::now() + kStartUpTimeout;
    PostgresConnection& connection = Connection(deadline);
    return RunInTransaction(connection, deadline, [&] {
        // Both tables as of one moment, while servers go on writing.
        connection.Run("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY", {}, deadline);
        // Selects its own columns instead of kPostgresJokeColumns: a copy needs dedup_key, and
        // decided_at and retracted_at without the coalesce, so that OptionalInt can tell NULL from
        // 0.
        PostgresResult jokes = connection.Run(
            "SELECT id, text, dedup_key, author, status, submitted_at, decided_at, "
            "submitter_address, retracted_at FROM jokes ORDER BY id",
            {}, deadline);
        StoreContents contents;
        contents.jokes.reserve(static_cast<size_t>(jokes.Rows()));
        for (int row = 0; row < jokes.Rows(); ++row) {
            // Filled by position, in the order of the SELECT above.
            contents.jokes.push_back({jokes.Int(row, 0), jokes.Text(row, 1), jokes.Text(row, 2),
                                      jokes.Text(row, 3), StatusFromName(jokes.Text(row, 4)),
                                      jokes.Int(row, 5), OptionalInt(jokes, row, 6),
                                      jokes.Text(row, 7), OptionalInt(jokes, row, 8)});
        }
        PostgresResult categories =
            connection.Run("SELECT id, slug, name FROM categories ORDER BY id", {}, deadline);
        for (int row = 0; row < categories.Rows(); ++row) {
            contents.categories.push_back(
                {categories.Int(row, 0), categories.Text(row, 1), categories.Text(row, 2)});
        }
        PostgresResult assigned = connection.Run(
            "SELECT category_id, joke_id FROM joke_categories ORDER BY category_id, joke_id", {},
            deadline);
        for (int row = 0; row < assigned.Rows(); ++row) {
            contents.jokeCategories.push_back({assigned.Int(row, 0), assigned.Int(row, 1)});
        }
        PostgresResult posts = connection.Run(
            "SELECT address, posted_at FROM recent_posts ORDER BY address, posted_at", {},
            deadline);
        // Called inside this transaction, so moderators and decisions come from the same snapshot
        // as the jokes.
        ReadPostgresModerationContents(connection, contents, deadline);
        contents.hasPostLog = true;
        contents.recentPosts.reserve(static_cast<size_t>(posts.Rows()));
        for (int row = 0; row < posts.Rows(); ++row) {
            contents.recentPosts.push_back({posts.Text(row, 0), posts.Int(row, 1)});
        }
        return contents;
    });
}

// Replaces the stored contents in one transaction. Categories and jokes are written before the
// rows that refer to them, and the search index is built once the jokes are in.
ContentsWriteResult PostgresStore::WriteContents(const StoreContents& contents,
                                                 const ContentsWriteOptions& options) {
    std::lock_guard lock(mutex_);
    // No limit on the whole copy, which grows with the data; each statement
    // still ends at a deadline, so a database that went away is noticed.
    auto soon = [] { return std::chrono::steady_clock::now() + kStartUpTimeout; };
    PostgresConnection& connection = Connection(soon());
    return RunInTransactionEach(connection, soon, [&] {
        // Servers on this database go on reading the old rows; their posts wait for the commit.
        connection.Run(
            "LOCK TABLE jokes, recent_posts, categories, joke_categories, joke_search, joke_grams, "
            "joke_gram_counts, moderators, moderator_sessions, moderation_decisions "
            "IN EXCLUSIVE MODE",
            {}, soon());
        ContentsWriteResult result;
        result.jokesFound = connection.Run("SELECT count(*) FROM jokes", {}, soon()).Int(0, 0);
        // Returns before anything is deleted, with jokesFound telling why. Jokes alone are
        // counted: a database with moderators or categories but no jokes goes on, and those are
        // replaced.
        if (result.jokesFound > 0 && !options.replace) return result;
        // The search rows have no key to the jokes: emptied by hand; the rest by cascade.
        connection.Run("DELETE FROM joke_grams", {}, soon());
        connection.Run("DELETE FROM joke_gram_counts", {}, soon());
        connection.Run("DELETE FROM joke_search", {}, soon());
        connection.Run("DELETE FROM jokes", {}, soon());
        connection.Run("DELETE FROM categories", {}, soon());
        connection.Run("DELETE FROM recent_posts", {}, soon());
        connection.Run("DELETE FROM moderation_decisions", {}, soon());
        connection.Run("DELETE FROM moderators", {}, soon());  // and their sessions, by cascade
        // Categories keep their ids, because the joke_categories rows written later refer to them.
        for (const Category& category : contents.categories) {
            connection.Run("INSERT INTO categories (id, slug, name) VALUES ($1, $2, $3)",
                           {std::to_string(category.id), category.slug, category.name}, soon());
        }
        // Many rows a statement: a round trip for each of 100,000 jokes takes minutes.
        size_t written = 0;
        // Takes the jokes in slices: 2500 jokes go as 0 to 999, 1000 to 1999 and 2000 to 2499.
        // afterEachJoke is called in a burst after each slice, with 1 to 1000 after the first, and
        // at that time the jokes are not yet committed.
        for (size_t start = 0; start < contents.jokes.size(); start += kJokesPerStatement) {
            size_t end = std::min(contents.jokes.size(), start + kJokesPerStatement);
            JokeColumns columns;
            for (size_t i = start; i < end; ++i) columns.Add(contents.jokes[i]);
            connection.Run(
                "INSERT INTO jokes (id, text, dedup_key, author, status, submitted_at, "
                "decided_at, submitter_address, retracted_at) SELECT * FROM unnest($1::bigint[], "
                "$2::text[], $3::text[], $4::text[], $5::text[], $6::bigint[], $7::bigint[], "
                "$8::text[], $9::bigint[])",
                columns.Parameters(), soon());
            while (options.afterEachJoke && written < end) options.afterEachJoke(++written);
        }
        {
            // The two arrays run in step, element n of both making one row. With no assignments
            // both are "{}" and the statement inserts nothing.
            std::vector<int64_t> categories;
            std::vector<int64_t> jokes;
            for (const JokeCategoryRecord& row : contents.jokeCategories) {
                categories.push_back(row.categoryId);
                jokes.push_back(row.jokeId);
            }
            connection.Run(
                "INSERT INTO joke_categories (category_id, joke_id) "
                "SELECT * FROM unnest($1::bigint[], $2::bigint[])",
                {PostgresNumberArray(categories), PostgresNumberArray(jokes)}, soon());
        }
        WritePostgresModerationContents(connection, contents, soon());
        // The index was emptied above, so this indexes each approved joke just written. From 1000
        // such jokes on it also drops the key of the postings and builds it after them.
        SyncPostgresSearchIndex(connection, soon);
        // The copied ids did not come from the sequence. With a highest id of 12 it is set to 12
        // and the next category gets 13; with no categories it is set to 1.
        connection.Run(
            "SELECT setval(pg_get_serial_sequence('categories', 'id'), "
            "greatest((SELECT coalesce(max(id), 0) FROM categories), 1))",
            {}, soon());
        for (const RecordedPost& post : contents.recentPosts) {
            connection.Run("INSERT INTO recent_posts (address, posted_at) VALUES ($1, $2)",
                           {post.address, std::to_string(post.postedAtMs)}, soon());
        }
        // New posts get ids past the copied ones. A rollback does not undo
        // setval, so it only ever moves the sequence forward.
        connection.Run(
            "SELECT setval(seq, greatest((SELECT coalesce(max(id), 0) FROM jokes), "
            "coalesce(pg_sequence_last_value(seq), 0), 1)) "
            "FROM (SELECT pg_get_serial_sequence('jokes', 'id')::regclass AS seq) AS s",
            {}, soon());
        // Set after the last statement, so a result with written true means that each of them went
        // through.
        result.written = true;
        return result;
    });
}

}  // namespace jokeserver
