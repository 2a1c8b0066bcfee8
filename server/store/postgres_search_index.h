// The PostgreSQL store's search index and category rows of jokes (see
// search_index.h), kept by the statements that change a joke's state; each
// runs inside the caller's transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "server/store/joke_store.h"
#include "server/store/postgres_connection.h"

namespace jokeserver {

// Gives approved jokes (id, text) that have none their search rows.
void IndexPostgresJokes(PostgresConnection& connection,
                        const std::vector<std::pair<int64_t, std::string>>& jokes,
                        Deadline deadline);
// Drops a joke's search rows; nothing when it has none.
void UnindexPostgresJoke(PostgresConnection& connection, int64_t id, Deadline deadline);
// Indexes the approved jokes the index lacks and drops the rows of jokes no
// longer approved (deleted included); returns how many jokes it changed. Each
// statement ends at the deadline `next` gives as it starts: indexing a whole
// database takes many.
size_t SyncPostgresSearchIndex(PostgresConnection& connection,
                               const std::function<Deadline()>& next);

// Once a start: makes the index again (dropping it for the next
// SyncPostgresSearchIndex to fill) when it was made under another SearchText
// rule than this program's, and gives the jokes of the seed that have no
// categories (a database made before categories) those the seed names, once
// for a database. Returns whether it dropped the index.
bool UpkeepPostgresSearchIndex(PostgresConnection& connection, const std::vector<SeedJoke>& seed,
                               const std::function<Deadline()>& next);

// Fills in the categories of the jokes.
void ReadPostgresCategories(PostgresConnection& connection, std::vector<StoredJoke>& jokes,
                            Deadline deadline);

// A PostgreSQL array literal of the texts or numbers, for a $n::text[] or $n::bigint[].
std::string PostgresTextArray(const std::vector<std::string>& texts);
std::string PostgresNumberArray(const std::vector<int64_t>& numbers);
// Neighbour bits (SearchPosting) as the signed 32 bits of an integer column.
int64_t PostgresNeighbourBits(uint32_t bits);

}  // namespace jokeserver
