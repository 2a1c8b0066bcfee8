#include "server/store/sqlite_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "server/store/joke_store.h"
#include "server/store/new_database_file.h"
#include "server/store/same_database.h"
#include "server/store/sqlite_file_name.h"
#include "server/store/sqlite_read_only.h"

namespace jokeserver {
namespace {

constexpr std::chrono::milliseconds kBusyRetry{5};

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// The source's pages are damaged; what SQLite said.
struct Damaged {
    std::string problems;
};

[[noreturn]] void Fail(const std::string& message, int code = SQLITE_ERROR) {
    StoreErrorKind kind = (code & 0xff) == SQLITE_FULL ? StoreErrorKind::Full
                          : (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED
                              ? StoreErrorKind::Busy
                              : StoreErrorKind::Failure;
    throw StoreError(kind, message);
}

std::string SystemError(int error) {
    return std::strerror(error);
}

bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Opens path (a file name, or a URI with SQLITE_OPEN_URI); messages name the file `shown`.
SqliteHandle Open(const std::string& path, int flags, const std::string& what,
                  const std::string& shown) {
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    SqliteHandle handle(db);
    if (code != SQLITE_OK) {
        Fail("cannot open " + what + " " + shown + ": " +
                 (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)),
             code);
    }
    sqlite3_extended_result_codes(db, 1);
    return handle;
}

// The copy's file while it is written: beside the target, so the rename
// stays on one file system; removed unless it became the target.
class PartialFile {
public:
    explicit PartialFile(const std::string& target) {
        try {
            path_ = CreateUniqueDatabaseFile(target + ".partial-");
        } catch (const StoreError& error) {
            throw StoreError(error.Kind(),
                             "cannot create a file beside " + target + ": " + error.what());
        }
    }
    ~PartialFile() {
        if (kept_) return;
        unlink(path_.c_str());
        for (const char* companion : {"-journal", "-wal", "-shm"}) {
            unlink((path_ + companion).c_str());
        }
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const std::string& Path() const { return path_; }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

void Sync(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        int error = errno;
        if (fd >= 0) close(fd);
        Fail("cannot sync " + path + ": " + SystemError(error));
    }
    close(fd);
}

std::string FolderOf(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

// Moves the finished copy to the target; without replace, a target that
// appeared meanwhile is left alone (link fails where rename would overwrite).
void MoveIntoPlace(PartialFile& partial, const std::string& target, bool replace) {
    if (replace) {
        if (rename(partial.Path().c_str(), target.c_str()) != 0) {
            Fail("cannot rename the copy to " + target + ": " + SystemError(errno));
        }
    } else {
        if (link(partial.Path().c_str(), target.c_str()) != 0) {
            Fail("cannot name the copy " + target + ": " + SystemError(errno));
        }
        unlink(partial.Path().c_str());
    }
    partial.Keep();
    Sync(FolderOf(target));
}

SqliteBackupResult CopyPages(sqlite3* source, sqlite3* destination,
                             const SqliteBackupOptions& options) {
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
    if (!backup) Fail(sqlite3_errmsg(destination), sqlite3_errcode(destination));
    SqliteBackupResult result;
    int pagesPerStep = options.pagesPerStep;
    int lastRemaining = -1;
    std::optional<std::chrono::steady_clock::time_point> busySince;
    int code = SQLITE_OK;
    for (;;) {
        code = sqlite3_backup_step(backup, pagesPerStep);
        if (code == SQLITE_DONE) break;
        int primary = code & 0xff;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
            auto now = std::chrono::steady_clock::now();
            if (!busySince) busySince = now;
            if (now - *busySince >= options.busyTimeout) break;
            std::this_thread::sleep_for(kBusyRetry);
            continue;
        }
        if (code != SQLITE_OK) break;
        busySince.reset();
        // Steps move forward; one that ends no further on than the last began again.
        int remaining = sqlite3_backup_remaining(backup);
        if (lastRemaining >= 0 && remaining >= lastRemaining) {
            ++result.restarts;
            if (result.restarts >= options.restartsBeforeOneStep) pagesPerStep = -1;
        }
        lastRemaining = remaining;
    }
    result.pages = sqlite3_backup_pagecount(backup);
    int finished = sqlite3_backup_finish(backup);
    if (code == SQLITE_DONE && finished != SQLITE_OK) code = finished;
    if (code != SQLITE_DONE) {
        int primary = code & 0xff;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
            Fail("the database stayed busy for " + std::to_string(options.busyTimeout.count()) +
                     " ms; try again",
                 code);
        }
        if (primary == SQLITE_CORRUPT) throw Damaged{sqlite3_errstr(code)};
        Fail(sqlite3_errstr(code), code);
    }
    return result;
}

// What changes when anything writes into the file.
using FileStamp = std::tuple<dev_t, ino_t, off_t, time_t, long, time_t, long>;

std::optional<FileStamp> Stamp(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileStamp{info.st_dev,         info.st_ino,          info.st_size,
                     info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec,
                     info.st_ctim.tv_nsec};
}

// Copies the source into the copy's connection. A source no server has open
// is read without locks, so that no file is made beside it (ReadOnlyOpening);
// when it changed meanwhile, a server opened it and may have written into it
// mid-copy, so it is copied again, with locks once the server holds it open.
SqliteBackupResult CopyFrom(const std::string& source, sqlite3* copy,
                            const SqliteBackupOptions& options) {
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        SqliteReadOnlyOpening opening = ReadOnlyOpening(source);
        std::optional<FileStamp> before = Stamp(source);
        SqliteBackupResult result;
        {
            // Read-only: a missing or mistyped path is never created.
            SqliteHandle from =
                Open(opening.uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, "database", source);
            result = CopyPages(from.get(), copy, options);
        }
        if (!opening.withoutLocks || Stamp(source) == before) return result;
        if (attempt == kAttempts) {
            Fail("the database changed on every one of " + std::to_string(kAttempts) +
                     " reads; try again",
                 SQLITE_BUSY);
        }
    }
}

// Returns what SQLite's integrity check finds wrong (the first few problems),
// or "" when the database is whole.
std::string IntegrityProblems(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check(5)", -1, &statement, nullptr) != SQLITE_OK) {
        return sqlite3_errmsg(db);
    }
    std::string problems;
    int code = SQLITE_OK;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* row = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        std::istringstream lines(row ? row : "");
        for (std::string line; std::getline(lines, line);) {
            if (line == "ok" || line.starts_with("*** ")) continue;  // "*** in database main ***"
            problems += (problems.empty() ? "" : "; ") + line;
        }
    }
    if (code != SQLITE_DONE && problems.empty()) problems = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    return problems;
}

[[noreturn]] void FailDamaged(const std::string& source, const std::string& target,
                              const std::string& problems) {
    throw StoreError(StoreErrorKind::Failure,
                     source + " is damaged (SQLite's integrity check of the copy: " + problems +
                         "); nothing was written to " + target +
                         ". Keep the backups you have and restore the last good one (stop the "
                         "server first), or save what can still be read with: sqlite3 " +
                         source + " .recover | sqlite3 recovered.db");
}

}  // namespace

SqliteBackupResult BackupSqliteDatabase(const std::string& source, const std::string& target,
                                        const SqliteBackupOptions& options) {
    if (!Exists(source)) Fail("no database at " + source);
    if (IsSameDatabase(source, target)) Fail(target + " is the database itself");
    if (Exists(target) && !options.replace) {
        Fail(target + " exists; nothing written (--replace writes over it)");
    }
    if (Exists(target + "-wal")) {
        // Its write-ahead log would be replayed onto the new file.
        Fail(target + "-wal exists: a server has " + target +
             " open or did not close it cleanly; stop it first");
    }
    PartialFile partial(target);
    SqliteBackupResult result;
    {
        SqliteHandle to =
            Open(SqliteFileName(partial.Path()), SQLITE_OPEN_READWRITE, "the copy", partial.Path());
        try {
            result = CopyFrom(source, to.get(), options);
        } catch (const Damaged& damaged) {
            FailDamaged(source, target, damaged.problems);
        } catch (const StoreError& failure) {
            throw StoreError(failure.Kind(), "backing up " + source + ": " + failure.what());
        }
        // A damaged source copies page for page without a complaint; only a
        // check of the copy shows it.
        std::string problems = IntegrityProblems(to.get());
        if (!problems.empty()) FailDamaged(source, target, problems);
        if (sqlite3_close(to.release()) != SQLITE_OK)
            Fail("cannot close the copy " + partial.Path());
    }
    Sync(partial.Path());
    MoveIntoPlace(partial, target, options.replace);
    return result;
}

}  // namespace jokeserver
