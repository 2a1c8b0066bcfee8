// The one place a new SQLite file is made: the server's database on its first
// start, the target of `copy`, the copy `backup` writes before naming it.
#pragma once

#include <string>

namespace jokeserver {

// Creates an empty file at path, which SQLite takes for a new database:
// private to its user (mode 0600) whatever the umask, since a database holds
// the submitters' addresses. Returns false when something exists at path
// already (another process made it first) and leaves it alone. Throws
// StoreError with the reason (not naming path; the caller says what it was
// making) when the folder is one another user may change (they could swap the
// file for theirs before it is used) or the file can't be made.
bool CreateDatabaseFile(const std::string& path);

// Creates an empty file as CreateDatabaseFile does, under a name not yet taken
// that begins with prefix, and returns that name.
std::string CreateUniqueDatabaseFile(const std::string& prefix);

}  // namespace jokeserver
