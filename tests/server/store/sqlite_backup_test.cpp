// Backing up a live SQLite database: consistent while it is written, never
// half a file under the target's name, refusals that leave files alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "RowName.h"
#include "TempDatabase.h"
#include "WaitFor.h"
#include "server/store/sqlite_backup.h"
#include "server/store/sqlite_store.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Property;
using testing::Throws;
using testing::ThrowsMessage;

// The duplicate key is derived from the text as given, and author, address and time are fixed, so
// two posts here differ only in their text.
NewJoke Post(const std::string& text) {
    return {text, DuplicateKey(text), "访客", "192.0.2.1", 1700000000};
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so a target that is absent before and after a backup compares as unchanged.
std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the first line of SQLite's report, which is "ok" for a sound database. The read-only
// open cannot create a missing file, and a failed open or query gives an empty string, which fails
// a comparison with "ok".
std::string IntegrityOf(const std::filesystem::path& db) {
    sqlite3* connection = nullptr;
    sqlite3_open_v2(db.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(connection, "PRAGMA integrity_check", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        // The text belongs to the statement, so it is copied before the finalize below frees it.
        result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // one. Finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return result;
}

// Looks only at the direct entries of the folder, and the iterator throws if the folder is
// missing, so callers check for that first.
std::vector<std::string> LeftoverPartials(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.find(".partial-") != std::string::npos) names.push_back(name);
    }
    return names;
}

class SqliteBackup : public testing::Test {
protected:
    // Must stay the first member: members are initialised in order of declaration, and the two
    // paths below are computed from it.
    testsupport::TempDatabase temp_;
    std::string db_ = temp_.Path().string();
    std::filesystem::path target_ = temp_.Folder() / "backup.db";
};

TEST_F(SqliteBackup, TakenWhileWrittenHoldsEveryPostAcknowledgedBeforeIt) {
    {
        SqliteStore store(db_);
        // Enough pages that a copy one page a step is overtaken by the writer.
        std::vector<NewJoke> many;
        // The number at the end keeps the texts, and so their keys, distinct. Together they are
        // over 600,000 bytes.
        for (int i = 0; i < 2000; ++i)
            many.push_back(Post(std::string(300, 'a') + std::to_string(i)));
        store.SeedIfEmpty(many);
    }
    // Guards the list of ids, which both threads use. The stop flag is read without the lock and
    // is therefore atomic.
    std::mutex mutex;
    std::vector<int64_t> acknowledged;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        SqliteStore store(db_);
        for (int i = 0; !stop; ++i) {
            int64_t id = store.AddPending(Post("备份期间写入的笑话 " + std::to_string(i)));
            // An id is listed only once AddPending has returned, so each listed post is one the
            // store has acknowledged. The lock is not held during the database write.
            std::lock_guard lock(mutex);
            acknowledged.push_back(id);
        }
    });
    // Makes sure the writer is running and the list to check is not empty before the backup
    // begins.
    ASSERT_TRUE(testsupport::WaitFor([&] {
        std::lock_guard lock(mutex);
        return acknowledged.size() >= 20;
    }));
    // Fixed before the backup starts. Posts acknowledged after this point may or may not be in the
    // copy, and the test accepts both.
    std::vector<int64_t> before;
    {
        std::lock_guard lock(mutex);
        before = acknowledged;
    }
    SqliteBackupResult result;
    try {
        result = BackupSqliteDatabase(db_, target_.string(), {.pagesPerStep = 1});
    } catch (...) {
        // The thread must be joined before the exception leaves, because destroying a joinable
        // std::thread ends the whole process and would hide the failure.
        stop = true;
        writer.join();
        throw;
    }
    // Once the writer is joined, the list can be read without the lock, as the output below does.
    stop = true;
    writer.join();
    std::cout << result.pages << " pages, " << result.restarts << " restarts; "
              << acknowledged.size() << " posts written in all\n";

    EXPECT_EQ(IntegrityOf(target_), "ok");
    SqliteStore copy(target_.string(), OpenMode::ExistingOnly);
    std::set<int64_t> copied;
    for (const StoredJoke& joke : copy.PendingJokes()) copied.insert(joke.id);
    for (int64_t id : before) EXPECT_TRUE(copied.contains(id)) << "lost post " << id;
    // The seeded jokes are approved and the writer's posts are pending, so the seeded count is
    // exact however many posts were caught.
    EXPECT_EQ(copy.ApprovedJokes().size(), 2000u);
    EXPECT_THAT(LeftoverPartials(temp_.Folder()), testing::IsEmpty());
}

TEST_F(SqliteBackup, ReplaceWritesOverAnOldBackup) {
    { SqliteStore(db_).AddPending(Post("旧的")); }
    BackupSqliteDatabase(db_, target_.string());
    { SqliteStore(db_).AddPending(Post("新的")); }
    BackupSqliteDatabase(db_, target_.string(), {.replace = true});
    EXPECT_EQ(SqliteStore(target_.string(), OpenMode::ExistingOnly).PendingJokes().size(), 2u);
    // The mask drops the set-id and sticky bits, so the comparison is with mode 0600 exactly.
    EXPECT_EQ(std::filesystem::status(target_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "a copy of the data is private";
}

// A backup that must not be written, and what it leaves.
struct Refusal {
    const char* name;
    // Gets the target by reference, so a case can point the test at another path.
    void (*prepare)(const std::filesystem::path& db, std::filesystem::path& target);
    // True where the refusal must hold even though overwriting was asked for.
    bool replace;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

void OldBackup(const std::filesystem::path&, std::filesystem::path& target) {
    std::ofstream(target) << "yesterday's backup";
}
// Its case asks for replacement, so the existing target alone is no reason to refuse; the log
// beside it is.
void TargetInUse(const std::filesystem::path&, std::filesystem::path& target) {
    std::ofstream(target) << "a database a server has open";
    std::ofstream(target.string() + "-wal") << "its log";
}
void NoSource(const std::filesystem::path& db, std::filesystem::path&) {
    std::filesystem::remove(db);
}
void NotADatabase(const std::filesystem::path& db, std::filesystem::path&) {
    std::ofstream(db) << "someone's notes, not a database, but long enough for a header....";
}
// The test then compares the target's bytes, which here are the source's own, so this case also
// shows that the source is unchanged.
void TargetIsTheSource(const std::filesystem::path& db, std::filesystem::path& target) {
    target = db;
}
void DamagedSource(const std::filesystem::path& db, std::filesystem::path&) {
    testsupport::DamageDatabaseFile(db);
}
// Another user could put a file of their own in place of the copy before it is named.
void TargetFolderOthersMayWrite(const std::filesystem::path&, std::filesystem::path& target) {
    // A subfolder is opened up, so the permissions of the temporary folder itself stay as they
    // were.
    std::filesystem::path folder = target.parent_path() / "shared";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);  // no sticky bit
    target = folder / "backup.db";
}
void NoTargetFolder(const std::filesystem::path&, std::filesystem::path& target) {
    target = target.parent_path() / "missing" / "backup.db";
}

class SqliteBackupRefusal : public SqliteBackup, public testing::WithParamInterface<Refusal> {};

TEST_P(SqliteBackupRefusal, IsClearAndChangesNoFile) {
    const Refusal& c = GetParam();
    { SqliteStore(db_).AddPending(Post("在库里")); }
    // Runs after the store above has closed, so no connection is open on a file it removes or
    // overwrites. It may change the target, so the target is read only afterwards.
    c.prepare(db_, target_);
    std::string targetBefore = FileText(target_);
    EXPECT_THAT([&] { BackupSqliteDatabase(db_, target_.string(), {.replace = c.replace}); },
                ThrowsMessage<StoreError>(HasSubstr(c.message)));
    EXPECT_TRUE(FileText(target_) == targetBefore) << "the target changed";
    EXPECT_THAT(LeftoverPartials(temp_.Folder()), testing::IsEmpty());
    // The target may lie in a folder other than the temporary one, or in one that does not exist.
    if (std::filesystem::is_directory(target_.parent_path())) {
        EXPECT_THAT(LeftoverPartials(target_.parent_path()), testing::IsEmpty());
    }
    if (c.prepare == NoSource) {
        EXPECT_FALSE(std::filesystem::exists(db_)) << "a missing database is not made";
    }
}

// Each message names its own reason, so a refusal for a different reason fails the case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqliteBackupRefusal,
    testing::Values(Refusal{"target exists", OldBackup, false, "backup.db exists"},
                    Refusal{"target in use", TargetInUse, true, "backup.db-wal exists"},
                    Refusal{"no source", NoSource, false, "no database at"},
                    Refusal{"not a database", NotADatabase, false, "not a database"},
                    Refusal{"target is the source", TargetIsTheSource, true, "the database itself"},
                    Refusal{"no target folder", NoTargetFolder, false, "cannot create a file"},
                    Refusal{"damaged source", DamagedSource, false, "is damaged"},
                    Refusal{"target folder others may write", TargetFolderOthersMayWrite, false,
                            "other users may change the folder"}),
    testsupport::RowName());

std::set<std::string> FileNames(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A reader of a WAL database makes -wal and -shm files beside it; left behind,
// they read as a server having it open, and a restore onto it is refused.
TEST_F(SqliteBackup, ADatabaseNoServerHasOpenGetsNoFileBesideIt) {
    { SqliteStore(db_).AddPending(Post("没有服务器打开")); }
    for (auto mode : {std::filesystem::perms(0600), std::filesystem::perms(0444)}) {
        SCOPED_TRACE(testing::Message() << "source mode " << std::oct << static_cast<int>(mode));
        std::filesystem::permissions(db_, mode);
        // The second pass needs the target gone, since a backup without replace refuses an
        // existing one.
        std::filesystem::remove(target_);
        std::set<std::string> before = FileNames(temp_.Folder());
        BackupSqliteDatabase(db_, target_.string());
        before.insert(target_.filename().string());
        EXPECT_EQ(FileNames(temp_.Folder()), before);
    }
}

// A database in rollback-journal mode that another connection holds locked.
TEST_F(SqliteBackup, ALockedSourceFailsAsBusyAfterTheBoundedWait) {
    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &locker), SQLITE_OK);
    // In rollback-journal mode an exclusive transaction also shuts out readers, which it would not
    // do in WAL mode. That is why the database is made with plain SQLite calls and not by
    // SqliteStore.
    ASSERT_EQ(sqlite3_exec(locker, "CREATE TABLE t (x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_THAT([&] { BackupSqliteDatabase(db_, target_.string(), {.busyTimeout = 200ms}); },
                Throws<StoreError>(
                    AllOf(Property(&StoreError::Kind, StoreErrorKind::Busy),
                          Property(&StoreError::what, HasSubstr("stayed busy for 200 ms")))));
    EXPECT_FALSE(std::filesystem::exists(target_));
    EXPECT_THAT(LeftoverPartials(temp_.Folder()), testing::IsEmpty());

    // With the lock released the same backup succeeds, so the failed attempt left nothing in the
    // way.
    sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(locker);
    BackupSqliteDatabase(db_, target_.string());
    EXPECT_EQ(IntegrityOf(target_), "ok");
}

}  // namespace
}  // namespace jokeserver
