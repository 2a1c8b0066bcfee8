// The name to give sqlite3_open_v2 for a database file, so that SQLite opens
// the very file the store checked, made and keeps private.
#pragma once

#include <string>

namespace jokeserver {

// SQLite reads ":memory:" as a database in memory, "" as a temporary one and,
// as Debian builds it, "file:..." as a URI; a relative name of that shape gets
// "./" in front, which SQLite reads as a plain file name. Any other name is
// given as it is.
inline std::string SqliteFileName(const std::string& path) {
    const bool special = path.empty() || path.front() == ':' || path.rfind("file:", 0) == 0;
    return special ? "./" + path : path;
}

}  // namespace jokeserver
