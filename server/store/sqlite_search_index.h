// The SQLite store's search index and category rows of jokes (see
// search_index.h), kept by the statements that change a joke's state; each
// runs inside the caller's transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "server/store/joke_store.h"

struct sqlite3;

namespace jokeserver {

// Gives an approved joke its search rows, replacing any it had.
void IndexSqliteJoke(sqlite3* db, int64_t id, std::string_view text);
// Drops a joke's search rows; nothing when it has none.
void UnindexSqliteJoke(sqlite3* db, int64_t id);
// Indexes the approved jokes the index lacks and drops the rows of jokes no
// longer approved (a database made before the index, a joke changed by
// hand); returns how many jokes it changed.
size_t SyncSqliteSearchIndex(sqlite3* db);

// Once a start: makes the index again (dropping it for the next
// SyncSqliteSearchIndex to fill) when it was made under another SearchText
// rule than this program's, and gives the jokes of the seed that have no
// categories (a database made before categories) those the seed names, once
// for a database. Returns whether it dropped the index.
bool UpkeepSqliteSearchIndex(sqlite3* db, const std::vector<SeedJoke>& seed);

// Fills in the categories of the jokes.
void ReadSqliteCategories(sqlite3* db, std::vector<StoredJoke>& jokes);

}  // namespace jokeserver
