// A consistent copy of a live SQLite database, taken with SQLite's online
// backup while a server goes on writing to it.
#pragma once

#include <chrono>
#include <string>

namespace jokeserver {

struct SqliteBackupOptions {
    // Write over a target file that exists; else it is refused.
    bool replace = false;
    // Pages copied per step; the source is read-locked only during a step.
    int pagesPerStep = 256;
    // A write by another connection between steps starts the copy again; after
    // this many restarts the rest is copied in one step (one read snapshot,
    // which in WAL mode does not hold writers up).
    int restartsBeforeOneStep = 3;
    // How long a step may keep finding the source busy or locked.
    std::chrono::milliseconds busyTimeout{10000};
};

struct SqliteBackupResult {
    int pages = 0;
    int restarts = 0;
};

// Copies the SQLite database at `source` (never created or changed) to the
// file `target`. The copy is written to a temporary file beside the target and
// renamed to it once complete and synced, so the target never holds half a
// copy; it is private to the user (mode 600). Throws StoreError: no source, a
// target that exists (unless replace), a target in use by SQLite, a source
// busy for longer than the timeout, a full disk.
SqliteBackupResult BackupSqliteDatabase(const std::string& source, const std::string& target,
                                        const SqliteBackupOptions& options = {});

}  // namespace jokeserver
