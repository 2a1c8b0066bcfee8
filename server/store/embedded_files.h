// Files built into the binary (see embed_files.cmake).
#pragma once

#include <span>
#include <string_view>

namespace jokeserver {

struct EmbeddedFile {
    std::string_view name;
    std::string_view content;
};

// The SQLite schema migrations (schema/NNN_*.sql), sorted by name.
std::span<const EmbeddedFile> SchemaFiles();

// The PostgreSQL schema migrations (postgres_schema/NNN_*.sql), sorted by name.
std::span<const EmbeddedFile> PostgresSchemaFiles();

// seed/jokes.txt as UTF-8 text.
std::string_view SeedJokesText();

}  // namespace jokeserver
