// The PostgreSQL store's reading of jokes and of the moderation tables,
// shared by its files.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "server/store/postgres_connection.h"
#include "server/store/store_contents.h"

namespace jokeserver {

// The columns ReadPostgresJokes reads, in its order (append " FROM jokes ...").
inline constexpr std::string_view kPostgresJokeColumns =
    "SELECT id, text, author, status, submitted_at, coalesce(decided_at, 0), "
    "submitter_address, coalesce(retracted_at, 0)";

std::vector<StoredJoke> ReadPostgresJokes(const PostgresResult& rows);

// A column that may be NULL (which reads as "").
std::optional<int64_t> OptionalInt(const PostgresResult& rows, int row, int column);

// The moderators and the decisions, for copying; sessions stay behind.
void ReadPostgresModerationContents(PostgresConnection& connection, StoreContents& contents,
                                    Deadline deadline);
void WritePostgresModerationContents(PostgresConnection& connection, const StoreContents& contents,
                                     Deadline deadline);

}  // namespace jokeserver
