#include "server/store/sqlite_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "server/store/joke_store.h"

namespace jokeserver {
namespace {

constexpr std::chrono::milliseconds kBusyRetry{5};

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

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

SqliteHandle Open(const std::string& path, int flags, const std::string& what) {
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    SqliteHandle handle(db);
    if (code != SQLITE_OK) {
        Fail("cannot open " + what + " " + path + ": " +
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
        std::string pattern = target + ".partial-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0) {
            Fail("cannot create a file beside " + target + ": " + SystemError(errno));
        }
        close(fd);
        path_ = name.data();
    }
    ~PartialFile() {
        if (kept_) return;
        unlink(path_.c_str());
        unlink((path_ + "-journal").c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const std::string& path() const { return path_; }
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
        if (rename(partial.path().c_str(), target.c_str()) != 0) {
            Fail("cannot rename the copy to " + target + ": " + SystemError(errno));
        }
    } else {
        if (link(partial.path().c_str(), target.c_str()) != 0) {
            Fail("cannot name the copy " + target + ": " + SystemError(errno));
        }
        unlink(partial.path().c_str());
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
        Fail(sqlite3_errstr(code), code);
    }
    return result;
}

}  // namespace

SqliteBackupResult BackupSqliteDatabase(const std::string& source, const std::string& target,
                                        const SqliteBackupOptions& options) {
    if (!Exists(source)) Fail("no database at " + source);
    std::error_code error;
    if (std::filesystem::equivalent(source, target, error)) {
        Fail(target + " is the database itself");
    }
    if (Exists(target) && !options.replace) {
        Fail(target + " exists; nothing written (--replace writes over it)");
    }
    if (Exists(target + "-wal")) {
        // Its write-ahead log would be replayed onto the new file.
        Fail(target + "-wal exists: a server has " + target +
             " open or did not close it cleanly; stop it first");
    }
    // Read-only: a missing or mistyped path is never created.
    SqliteHandle from = Open(source, SQLITE_OPEN_READONLY, "database");
    PartialFile partial(target);
    SqliteBackupResult result;
    {
        SqliteHandle to = Open(partial.path(), SQLITE_OPEN_READWRITE, "the copy");
        try {
            result = CopyPages(from.get(), to.get(), options);
        } catch (const StoreError& failure) {
            throw StoreError(failure.kind(), "backing up " + source + ": " + failure.what());
        }
        if (sqlite3_close(to.release()) != SQLITE_OK)
            Fail("cannot close the copy " + partial.path());
    }
    Sync(partial.path());
    MoveIntoPlace(partial, target, options.replace);
    return result;
}

}  // namespace jokeserver
