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

// Copies the SQLite database at `source` (never created or changed, and no
// file made beside it) to the file `target`. The copy is written to a
// temporary file beside the target (see CreateDatabaseFile), checked with
// SQLite's integrity check, synced and only then renamed to the target, so the
// target never holds half a copy or a damaged one. Throws StoreError: no
// source, a target that is the source (IsSameDatabase), exists (unless
// replace) or is in use by SQLite, a folder other users may change, a source
// busy for longer than the timeout or damaged, a full disk.
SqliteBackupResult BackupSqliteDatabase(const std::string& source, const std::string& target,
                                        const SqliteBackupOptions& options = {});

}  // namespace jokeserver
