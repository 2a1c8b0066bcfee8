// Moving and keeping the data: copy between databases, back up an SQLite file.
#pragma once

#include <ostream>
#include <string>

namespace jokeserver {

// Copies every joke and the post log from one database (SQLite file or
// PostgreSQL connection string; opened as the moderation commands do) to
// another (created or migrated as the server does), in one transaction.
// Returns the exit code: 1 when both name the same database (IsSameDatabase),
// or when the target holds jokes and replace is not set.
// Throws StoreError when a database can't be used.
int CopyDatabase(const std::string& from, const std::string& to, bool replace, std::ostream& out,
                 std::ostream& err);

// Backs up an SQLite database that may be in use to a file; returns the exit
// code (1 for a PostgreSQL database, which pg_dump backs up). Throws StoreError.
int BackupDatabase(const std::string& database, const std::string& to, bool replace,
                   std::ostream& out, std::ostream& err);

}  // namespace jokeserver
