// Whether two --db values name one database, however each is spelled.
#pragma once

#include <string>

namespace jokeserver {

// An SQLite file is the same database as another when it is the same file
// (device and inode: a relative path, a symbolic or hard link name it too); a
// file that does not exist yet is no database. A PostgreSQL database is the
// same as another when the servers report the same cluster (its system
// identifier, which a streaming replica shares with its primary) and the same
// database in it, whatever host, port or option the connection strings name.
// Connects to each PostgreSQL database; throws StoreError when one can't be
// reached.
bool IsSameDatabase(const std::string& first, const std::string& second);

}  // namespace jokeserver
