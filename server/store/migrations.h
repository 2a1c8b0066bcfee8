// Versioned schema files: "NNN_what.sql" moves the schema to version NNN.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/embedded_files.h"
#include "server/store/joke_store.h"

namespace jokeserver {

struct Migration {
    int version = 0;
    std::string_view name;
    std::string_view sql;
};

// Returns the migrations ordered by version; throws std::invalid_argument when a
// name has no leading number or two files share a version.
std::vector<Migration> OrderMigrations(std::span<const EmbeddedFile> files);

// Returns the migrations still to run on a database at userVersion.
std::vector<Migration> PendingMigrations(const std::vector<Migration>& ordered, int userVersion);

// Throws StoreError unless a program whose newest schema is `newest` may open a
// database at schema version `current` (0: none) in this mode: never a newer
// one, and without migrating only one of exactly its own version.
void RequireUsableSchema(int current, int newest, OpenMode mode);

}  // namespace jokeserver
