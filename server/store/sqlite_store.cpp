/*
 * Keeps the jokes in one SQLite connection that several threads share: the public methods here
 * that run statements take mutex_ first, and those that change several rows wrap them in a
 * Transaction that counts only once Commit is reached. Opening a path runs in stages: a read-only
 * look that can refuse the file, creation if it is missing, the writable open, the connection
 * settings, then WAL mode and migration when the mode allows changes. Interrupt stays outside the
 * mutex and cuts short waits that OnBusy or SwitchToWal are in. Failures leave as StoreError,
 * mostly with the path or step put in front.
 */
#include "server/store/sqlite_store.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "server/store/embedded_files.h"
#include "server/store/joke_status.h"
#include "server/store/migrations.h"
#include "server/store/new_database_file.h"
#include "server/store/seed.h"
#include "server/store/sqlite_file_name.h"
#include "server/store/sqlite_moderation.h"
#include "server/store/sqlite_read_only.h"
#include "server/store/sqlite_search_index.h"
#include "server/store/sqlite_statement.h"
#include "server/store/store_contents.h"

namespace jokeserver {
namespace {

// Bounds the waits for a lock in three places: the read-only check, OnBusy and SwitchToWal.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kBusyRetryMs = 5;

// SQLite reports 0 for a database that never had a version set, so 0 stands for "no schema of ours
// yet" in the checks below.
int ReadUserVersion(sqlite3* db) {
    Statement statement(db, "PRAGMA user_version");
    return statement.Step() ? static_cast<int>(statement.Int(0)) : 0;
}

// Relies on OrderMigrations putting the highest version last. With no migrations the newest
// version is 0, the same value a new database has.
int NewestSchemaVersion() {
    std::vector<Migration> ordered = OrderMigrations(SchemaFiles());
    return ordered.empty() ? 0 : ordered.back().version;
}

bool Exists(const std::string& path) {
    std::error_code error;
    // When the folder can't be looked into, the open says why.
    return std::filesystem::exists(path, error) || error;
}

// The two fields are judged together: version 0 without tables is an empty file that may still get
// our schema, while version 0 with tables belongs to something else.
struct ExistingSchema {
    int version = 0;  // PRAGMA user_version
    bool hasTables = false;
};

// Reads an existing file's schema without writing anything (see
// ReadOnlyOpening), waiting for a writer that holds the locks.
ExistingSchema ReadExistingSchema(const std::string& path) {
    std::string uri = ReadOnlyOpening(path).uri;
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // SQLite can hand back a connection even when the open fails, so it gets its owner before the
    // code is looked at and is closed on the throwing path too.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
    if (code != SQLITE_OK) ThrowSqlite(db, code, "cannot open it");
    // OnBusy isn't installed on this short-lived connection, so SQLite's own timeout does the
    // waiting, and Interrupt has no effect on it.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    ExistingSchema schema;
    try {
        schema.version = ReadUserVersion(db);
        // sqlite_master has a row for each table, index, view and trigger, so an object of any of
        // these kinds makes hasTables true.
        Statement tables(db, "SELECT count(*) FROM sqlite_master");
        schema.hasTables = tables.Step() && tables.Int(0) > 0;
    } catch (const StoreError& error) {
        // Keeps the kind of the error, so a caller can still tell a busy database from a broken
        // one, but takes the text from the connection while it is open.
        throw StoreError(error.Kind(), std::string("cannot read it: ") + sqlite3_errmsg(db));
    }
    return schema;
}

// Foreign files are turned away first, because version 0 alone would look like a new database
// ready for migration. What remains is compared with the newest version under the rules of the
// mode.
void RequireUsableFile(const std::string& path, OpenMode mode) {
    ExistingSchema schema = ReadExistingSchema(path);
    if (schema.version == 0 && schema.hasTables) {
        throw StoreError(StoreErrorKind::Failure,
                         "has tables but no jokeserver schema (another program's database?); "
                         "left unchanged");
    }
    RequireUsableSchema(schema.version, NewestSchemaVersion(), mode);
}

// Refuses, before anything is written, a file this program must not change.
void CheckBeforeWriting(const std::string& path, OpenMode mode) {
    // A missing file is fine only when this opening may create it; in the other mode it ends here,
    // before the retries, which would only delay the same answer.
    if (!Exists(path)) {
        if (mode == OpenMode::CreateOrMigrate) return;
        throw StoreError(StoreErrorKind::Failure,
                         "no database at " + path + " (the server makes it on its first start)");
    }
    // A read without locks can meet a page half copied by another server's
    // checkpoint as it closes; only a refusal that holds on every look counts.
    constexpr int kLooks = 4;
    for (int look = 1;; ++look) {
        try {
            RequireUsableFile(path, mode);
            return;
        } catch (const StoreError& error) {
            // Earlier refusals are dropped and looked at again; the fourth is passed on with its
            // kind kept and the path added.
            if (look == kLooks) throw StoreError(error.Kind(), path + ": " + error.what());
        }
        // The pauses grow with each look: 5, 10 and 15 ms, so a lasting refusal costs 30 ms on top
        // of the reads and their lock waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs * look));
    }
}

}  // namespace

SqliteStore::SqliteStore(const std::string& path, OpenMode mode) {
    // Must come before the writable open: that connection may change the file, for example by
    // switching its journal mode, and a refused file has to stay as it was.
    CheckBeforeWriting(path, mode);
    // Looks again instead of reusing the earlier answer, since another process may have made the
    // file in the meantime.
    if (mode == OpenMode::CreateOrMigrate && !Exists(path)) {
        try {
            CreateDatabaseFile(path);
        } catch (const StoreError& error) {
            throw StoreError(error.Kind(), "cannot open database " + path + ": " + error.what());
        }
    }
    // Without the create flag, a file that vanished after the check gives an error in ExistingOnly
    // mode and not a new, empty database.
    int flags =
        SQLITE_OPEN_READWRITE | (mode == OpenMode::CreateOrMigrate ? SQLITE_OPEN_CREATE : 0);
    // On failure db_ may still be a connection that has to be closed, or null when SQLite had no
    // memory for one. The message therefore has two sources, and closing null does nothing.
    int code = sqlite3_open_v2(SqliteFileName(path).c_str(), &db_, flags, nullptr);
    if (code != SQLITE_OK) {
        std::string message = "cannot open database " + path + ": " +
                              (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(StoreErrorKind::Failure, message);
    }
    // The open itself succeeds in this case, so the state has to be asked for; 1 means read-only.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        // SQLite falls back to reading a file it may not write; every post would then fail.
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(StoreErrorKind::Failure,
                         "cannot write database " + path +
                             ": the file is read-only (check its permissions and owner)");
    }
    // A constructor that throws gets no destructor call, so each handler below closes the
    // connection itself before passing the error on.
    try {
        sqlite3_busy_handler(db_, &SqliteStore::OnBusy, this);
        sqlite3_extended_result_codes(db_, 1);
        // FULL: a post is acknowledged only after its row survives a power cut.
        Execute(db_, "PRAGMA synchronous=FULL", "synchronous");
        // ExistingOnly leaves out these steps, as they may write to the file. The switch to WAL
        // comes before Migrate because SQLite can't change to WAL inside a transaction.
        if (mode == OpenMode::CreateOrMigrate) {
            SwitchToWal(path);
            // The server's one connection: searches read the texts of jokes
            // all over the file, each page a read from the file when the
            // cache (2 MiB by default) is smaller than the texts.
            Execute(db_, "PRAGMA cache_size = -65536", "cache_size");
            Migrate();
        }
    } catch (const StoreError& error) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(error.Kind(), path + ": " + error.what());
    } catch (const std::exception& error) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(StoreErrorKind::Failure, path + ": " + error.what());
    }
}

// Goes straight to Migrate: there is no file to check or create, and no other connection can hold
// a lock on this database, so it needs neither a busy handler nor WAL.
SqliteStore::SqliteStore(InMemory) {
    int code =
        sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(StoreErrorKind::Failure, "cannot open a database in memory");
    }
    sqlite3_extended_result_codes(db_, 1);
    try {
        Migrate();
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

// No other thread may still be in a method or in Interrupt, since both use the connection. Closing
// null is harmless.
SqliteStore::~SqliteStore() {
    sqlite3_close(db_);
}

// Like sqlite3_busy_timeout, but gives up at once when interrupted.
int SqliteStore::OnBusy(void* store, int attempts) {
    auto* self = static_cast<SqliteStore*>(store);
    // SQLite passes how often it has already called for this lock. Attempts 0 to 999 sleep 5 ms
    // each; at 1000, 1000 * 5 reaches 5000 and returning 0 makes the statement fail as busy.
    if (self->interrupted_ || attempts * kBusyRetryMs >= kBusyTimeoutMs) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
    // Checked again after the sleep, so an interruption during it ends the wait here and not after
    // one more try for the lock.
    return self->interrupted_ ? 0 : 1;
}

// Takes no mutex_: the thread to be stopped is holding it while its statement runs. The flag is
// needed besides sqlite3_interrupt, which reaches only statements running at that moment and not
// later waits.
void SqliteStore::Interrupt() {
    interrupted_ = true;
    sqlite3_interrupt(db_);
}

void SqliteStore::Migrate() {
    std::vector<Migration> ordered = OrderMigrations(SchemaFiles());
    int newest = ordered.empty() ? 0 : ordered.back().version;
    Transaction transaction(db_);
    // Read inside the write lock: a second process may be migrating at the same time.
    int current = ReadUserVersion(db_);
    // Repeats the check made before the open, because the version may have moved since then, for
    // instance through a newer server migrating the same file.
    RequireUsableSchema(current, newest, OpenMode::CreateOrMigrate);
    for (const Migration& migration : PendingMigrations(ordered, current)) {
        Execute(db_, std::string(migration.sql).c_str(), migration.name);
        Execute(db_, ("PRAGMA user_version = " + std::to_string(migration.version)).c_str(),
                "user_version");
    }
    // A database made before the search index, or under another rule of its
    // texts, gets it here, in the same transaction.
    UpkeepSqliteSearchIndex(db_, SeedJokes(SeedJokesText(), 0));
    SyncSqliteSearchIndex(db_);
    transaction.Commit();
}

void SqliteStore::SwitchToWal(const std::string& path) {
    // The switch needs the file to itself. While another connection switches
    // or migrates it as well (servers starting together), SQLite answers busy
    // at once instead of calling the busy handler, which could deadlock there;
    // this connection holds no lock between tries, so waiting here can't.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        int code = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if (code == SQLITE_OK) return;
        // Extended result codes keep the basic code in the low byte: SQLITE_BUSY_RECOVERY is 261,
        // and 261 & 0xff is 5, SQLITE_BUSY. Comparing the whole code would take such an answer for
        // a lasting failure.
        bool busy = (code & 0xff) == SQLITE_BUSY;
        if (!busy || interrupted_ || std::chrono::steady_clock::now() >= deadline) {
            ThrowSqlite(db_, code, "cannot switch " + path + " to WAL mode");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
    }
}

int SqliteStore::SchemaVersion() {
    std::lock_guard lock(mutex_);
    return ReadUserVersion(db_);
}

// Takes the lock for ApprovedJokes and PendingJokes, which must not take it themselves: mutex_
// isn't recursive. The rows are read first, then ReadSqliteCategories works on the finished list.
std::vector<StoredJoke> SqliteStore::JokesWithStatus(JokeStatus status) {
    std::lock_guard lock(mutex_);
    Statement statement(
        db_, std::string(kSqliteJokeColumns) + " FROM jokes WHERE status = ?1 ORDER BY id");
    statement.Bind(1, StatusName(status));
    std::vector<StoredJoke> jokes;
    while (statement.Step()) jokes.push_back(ReadSqliteJoke(statement));
    ReadSqliteCategories(db_, jokes);
    return jokes;
}

std::vector<StoredJoke> SqliteStore::ApprovedJokes() {
    return JokesWithStatus(JokeStatus::Approved);
}

std::vector<StoredJoke> SqliteStore::PendingJokes() {
    return JokesWithStatus(JokeStatus::Pending);
}

int64_t SqliteStore::AddPending(const NewJoke& joke) {
    std::lock_guard lock(mutex_);
    Statement statement(db_,
                        "INSERT INTO jokes (text, dedup_key, author, status, submitted_at, "
                        "submitter_address) VALUES (?1, ?2, ?3, 'pending', ?4, ?5)");
    statement.Bind(1, joke.text)
        .Bind(2, joke.dedupKey)
        .Bind(3, joke.author)
        .Bind(4, joke.submittedAt)
        .Bind(5, joke.submitterAddress);
    // One step runs the whole insert. The id read afterwards belongs to this row because mutex_
    // keeps other threads from inserting on the connection in between.
    statement.Step();
    // Autocommit: the row is durable when step returns.
    return sqlite3_last_insert_rowid(db_);
}

void SqliteStore::SetStatus(int64_t id, JokeStatus status, int64_t decidedAt) {
    std::lock_guard lock(mutex_);
    // The search index changes with the state, in one transaction.
    Transaction transaction(db_);
    // RETURNING hands back the text for the index and also shows whether the id exists: no row
    // means nothing was updated, and the throw leaves before Commit.
    Statement statement(
        db_, "UPDATE jokes SET status = ?1, decided_at = ?2 WHERE id = ?3 RETURNING text");
    statement.Bind(1, StatusName(status)).Bind(2, decidedAt).Bind(3, id);
    if (!statement.Step()) {
        throw StoreError(StoreErrorKind::NotFound, "no joke with id " + std::to_string(id));
    }
    std::string text = statement.Text(0);
    // Runs the update to its end. SQLite refuses to commit while a writing statement is still in
    // progress.
    while (statement.Step()) {
    }
    if (status == JokeStatus::Approved) {
        IndexSqliteJoke(db_, id, text);
    } else {
        UnindexSqliteJoke(db_, id);
    }
    transaction.Commit();
}

// All or nothing: the count and the inserts share a transaction, so two servers starting together
// can't both find the table empty and seed it. Returns false, without writing, when there is any
// joke in whatever state.
bool SqliteStore::SeedCategorizedIfEmpty(const std::vector<SeedJoke>& jokes) {
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    {
        Statement count(db_, "SELECT count(*) FROM jokes");
        if (count.Step() && count.Int(0) > 0) return false;
    }
    for (const SeedJoke& seed : jokes) {
        const NewJoke& joke = seed.joke;
        // decided_at 0: the seed counts as approved long ago for the daily joke.
        Statement insert(db_,
                         "INSERT INTO jokes (text, dedup_key, author, status, submitted_at, "
                         "decided_at) VALUES (?1, ?2, ?3, 'approved', ?4, 0)");
        insert.Bind(1, joke.text)
            .Bind(2, joke.dedupKey)
            .Bind(3, joke.author)
            .Bind(4, joke.submittedAt);
        insert.Step();
        // Read at once, since SQLite reports the latest insert on the connection and the category
        // rows below are inserts too.
        int64_t id = sqlite3_last_insert_rowid(db_);
        IndexSqliteJoke(db_, id, joke.text);
        for (const std::string& slug : seed.categorySlugs) {
            Statement category(db_,
                               "INSERT INTO joke_categories (category_id, joke_id) "
                               "SELECT id, ?2 FROM categories WHERE slug = ?1");
            category.Bind(1, slug).Bind(2, id);
            category.Step();
            // An unknown slug makes the SELECT yield no row, so the insert succeeds with 0
            // changes. Only this count reveals it, and the throw gives up the whole seed.
            if (sqlite3_changes(db_) == 0) {
                throw StoreError(StoreErrorKind::Failure,
                                 "the seed names no category \"" + slug + "\"");
            }
        }
    }
    transaction.Commit();
    return true;
}

namespace {

// Takes no lock; the caller holds mutex_. The same goes for SetDuplicateKey.
std::vector<KeyedJoke> ReadKeyedJokes(sqlite3* db) {
    Statement statement(db, "SELECT id, text, dedup_key FROM jokes ORDER BY id");
    std::vector<KeyedJoke> jokes;
    while (statement.Step()) {
        jokes.push_back({statement.Int(0), statement.Text(1), statement.Text(2)});
    }
    return jokes;
}

void SetDuplicateKey(sqlite3* db, int64_t id, const std::string& key) {
    Statement statement(db, "UPDATE jokes SET dedup_key = ?1 WHERE id = ?2");
    statement.Bind(1, key).Bind(2, id);
    statement.Step();
}

}  // namespace

size_t SqliteStore::RefreshDuplicateKeys(const DuplicateKeyRule& rule) {
    std::lock_guard lock(mutex_);
    // A first look without the transaction, so that the usual start with nothing to change doesn't
    // take the write lock.
    if (ChangedDuplicateKeys(ReadKeyedJokes(db_), rule).empty()) return 0;
    Transaction transaction(db_);
    // Again under the write lock: posts may have come in since.
    std::vector<KeyChange> changes = ChangedDuplicateKeys(ReadKeyedJokes(db_), rule);
    // Keys may swap places; the unique index allows no two rows one key at any moment.
    for (const KeyChange& change : changes) {
        SetDuplicateKey(db_, change.id, ParkedDuplicateKey(change.id));
    }
    // Say jokes 1 and 2 hold keys A and B and must swap. Writing B to joke 1 directly would clash
    // with joke 2; with both parked first, A and B are free by now.
    for (const KeyChange& change : changes) SetDuplicateKey(db_, change.id, change.key);
    transaction.Commit();
    return changes.size();
}

// SQLite changes this number when another connection commits, but not for commits made through
// db_. Only marks from the same store can be compared, and only for being equal.
uint64_t SqliteStore::ExternalChangeMark() {
    std::lock_guard lock(mutex_);
    Statement statement(db_, "PRAGMA data_version");
    return statement.Step() ? static_cast<uint64_t>(statement.Int(0)) : 0;
}

}  // namespace jokeserver

namespace jokeserver {

StoreContents SqliteStore::ReadContents() {
    std::lock_guard lock(mutex_);
    // One read transaction reads one snapshot, whatever a server writes meanwhile.
    Execute(db_, "BEGIN", "begin");
    // Declared before the statements, so it is destroyed after them and ends the transaction once
    // they are gone, also when reading throws.
    struct EndRead {
        sqlite3* db;
        ~EndRead() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } endRead{db_};
    Statement statement(db_,
                        "SELECT id, text, dedup_key, author, status, submitted_at, decided_at, "
                        "submitter_address, retracted_at FROM jokes ORDER BY id");
    StoreContents contents;
    while (statement.Step()) {
        contents.jokes.push_back({statement.Int(0), statement.Text(1), statement.Text(2),
                                  statement.Text(3), StatusFromName(statement.Text(4)),
                                  statement.Int(5), statement.OptionalInt(6), statement.Text(7),
                                  statement.OptionalInt(8)});
    }
    Statement categories(db_, "SELECT id, slug, name FROM categories ORDER BY id");
    while (categories.Step()) {
        contents.categories.push_back({categories.Int(0), categories.Text(1), categories.Text(2)});
    }
    Statement assigned(db_,
                       "SELECT category_id, joke_id FROM joke_categories ORDER BY category_id, "
                       "joke_id");
    while (assigned.Step()) contents.jokeCategories.push_back({assigned.Int(0), assigned.Int(1)});
    ReadSqliteModerationContents(db_, contents);
    return contents;
}

// Replaces everything in one transaction: a failure at any row, or in the callback, leaves before
// Commit. Rows go in with the ids they had, which keeps the links between jokes and categories
// valid.
ContentsWriteResult SqliteStore::WriteContents(const StoreContents& contents,
                                               const ContentsWriteOptions& options) {
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    ContentsWriteResult result;
    {
        Statement count(db_, "SELECT count(*) FROM jokes");
        result.jokesFound = count.Step() ? count.Int(0) : 0;
    }
    // Leaves with written false and the number found, so the caller can say why nothing happened.
    if (result.jokesFound > 0 && !options.replace) return result;
    // Also runs when no jokes were found and replace is off: categories can exist without jokes,
    // and their ids or slugs could clash with the ones coming in. Link rows are deleted before the
    // jokes and categories they point to.
    Execute(db_,
            "DELETE FROM joke_grams; DELETE FROM joke_gram_counts; DELETE FROM joke_search; "
            "DELETE FROM joke_categories; DELETE FROM categories; DELETE FROM jokes; "
            "DELETE FROM moderator_sessions; DELETE FROM moderation_decisions; "
            "DELETE FROM moderators",
            "empty the jokes");
    Statement category(db_, "INSERT INTO categories (id, slug, name) VALUES (?1, ?2, ?3)");
    for (const Category& row : contents.categories) {
        // The statement is prepared once and reused for each row; it has to be reset before SQLite
        // accepts new values.
        category.Reset();
        category.Bind(1, row.id).Bind(2, row.slug).Bind(3, row.name);
        category.Step();
    }
    // The ids are kept; SQLite gives a new row the largest id plus one.
    Statement insert(db_,
                     "INSERT INTO jokes (id, text, dedup_key, author, status, submitted_at, "
                     "decided_at, submitter_address, retracted_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    size_t written = 0;
    for (const JokeRecord& joke : contents.jokes) {
        insert.Reset();
        insert.Bind(1, joke.id)
            .Bind(2, joke.text)
            .Bind(3, joke.dedupKey)
            .Bind(4, joke.author)
            .Bind(5, StatusName(joke.status))
            .Bind(6, joke.submittedAt)
            .Bind(7, joke.decidedAt)
            .Bind(8, joke.submitterAddress)
            .Bind(9, joke.retractedAt);
        insert.Step();
        // Called with mutex_ held and the row not yet committed. A callback that calls back into
        // this store would wait for itself forever.
        if (options.afterEachJoke) options.afterEachJoke(++written);
    }
    Statement assign(db_, "INSERT INTO joke_categories (category_id, joke_id) VALUES (?1, ?2)");
    for (const JokeCategoryRecord& row : contents.jokeCategories) {
        assign.Reset();
        assign.Bind(1, row.categoryId).Bind(2, row.jokeId);
        assign.Step();
    }
    WriteSqliteModerationContents(db_, contents);
    // Comes after the jokes are in, because the index was emptied above and is made from the rows
    // now in the database.
    SyncSqliteSearchIndex(db_);
    transaction.Commit();
    result.written = true;
    return result;
}

}  // namespace jokeserver
