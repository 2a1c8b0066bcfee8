// The SQLite store's reading of jokes and of the moderation tables, shared by
// its files.
#pragma once

#include <string_view>

#include "server/store/joke_store.h"
#include "server/store/sqlite_statement.h"
#include "server/store/store_contents.h"

namespace jokeserver {

// The columns ReadSqliteJoke reads, in its order (append " FROM jokes ...").
inline constexpr std::string_view kSqliteJokeColumns =
    "SELECT id, text, author, status, submitted_at, coalesce(decided_at, 0), "
    "submitter_address, coalesce(retracted_at, 0)";

StoredJoke ReadSqliteJoke(Statement& statement);

// The moderators and the decisions, for copying; sessions stay behind.
void ReadSqliteModerationContents(sqlite3* db, StoreContents& contents);
void WriteSqliteModerationContents(sqlite3* db, const StoreContents& contents);

}  // namespace jokeserver
