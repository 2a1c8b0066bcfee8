/*
 * Turns the embedded schema files into an ordered list of versions, picks those a database still
 * needs, and decides whether a database may be opened at its present version. PendingMigrations
 * keeps the order of its input, so it needs the list OrderMigrations returns.
 */
#include "server/store/migrations.h"

#include <algorithm>
#include <stdexcept>

namespace jokeserver {

std::vector<Migration> OrderMigrations(std::span<const EmbeddedFile> files) {
    std::vector<Migration> migrations;
    for (const EmbeddedFile& file : files) {
        size_t digits = 0;
        int version = 0;
        // At most six digits are read, so version stays within 999999 and can't overflow; a
        // seventh digit then fails the test for '_' below.
        while (digits < file.name.size() && file.name[digits] >= '0' && file.name[digits] <= '9' &&
               digits < 6) {
            version = version * 10 + (file.name[digits] - '0');
            ++digits;
        }
        // "003_x.sql" gives version 3. Version 0 is refused because it stands for a database
        // without a schema.
        if (digits == 0 || version == 0 || digits >= file.name.size() || file.name[digits] != '_') {
            throw std::invalid_argument("schema file without a version number: " +
                                        std::string(file.name));
        }
        migrations.push_back({version, file.name, file.content});
    }
    // Sorted by number, as names alone would put "10_x" before "9_x". Equal versions end up side
    // by side, so comparing neighbours finds every duplicate.
    std::sort(migrations.begin(), migrations.end(),
              [](const Migration& a, const Migration& b) { return a.version < b.version; });
    for (size_t i = 1; i < migrations.size(); ++i) {
        if (migrations[i].version == migrations[i - 1].version) {
            throw std::invalid_argument("two schema files for version " +
                                        std::to_string(migrations[i].version));
        }
    }
    return migrations;
}

void RequireUsableSchema(int current, int newest, OpenMode mode) {
    std::string known = std::to_string(newest);
    // Tested before the mode, so a newer schema is refused even when migrating is allowed.
    if (current > newest) {
        throw StoreError(StoreErrorKind::Failure, "schema version " + std::to_string(current) +
                                                      " is newer than this program knows (" +
                                                      known + ")");
    }
    if (mode == OpenMode::CreateOrMigrate || current == newest) return;
    if (current == 0) {
        throw StoreError(StoreErrorKind::Failure,
                         "no jokeserver schema (start the server on it once to create it)");
    }
    throw StoreError(StoreErrorKind::Failure,
                     "schema version " + std::to_string(current) +
                         " is older than this program's " + known +
                         " (start the server on it once to bring it up to date)");
}

std::vector<Migration> PendingMigrations(const std::vector<Migration>& ordered, int userVersion) {
    std::vector<Migration> pending;
    for (const Migration& migration : ordered) {
        // At version 3, a list of 1 to 5 leaves 4 and 5 to run.
        if (migration.version > userVersion) pending.push_back(migration);
    }
    return pending;
}

}  // namespace jokeserver
