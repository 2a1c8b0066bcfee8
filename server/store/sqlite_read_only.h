// Reading an SQLite file without making or changing any file beside it.
#pragma once

#include <string>

namespace jokeserver {

struct SqliteReadOnlyOpening {
    // Opens the file read-only: sqlite3_open_v2 with SQLITE_OPEN_READONLY | SQLITE_OPEN_URI.
    std::string uri;
    // The file is read without locks (immutable), so a server that opens it
    // meanwhile goes unnoticed: see ReadOnlyOpening.
    bool withoutLocks = false;
};

// A reader of a WAL database makes -wal and -shm files beside it (and leaves
// them, since a reader can't remove them) unless told the file is immutable,
// which holds while there is no -wal: no connection has it open. A reader
// that must be sure it saw one state checks afterwards that the file did not
// change. Any other file is read with the usual locks.
SqliteReadOnlyOpening ReadOnlyOpening(const std::string& path);

}  // namespace jokeserver
