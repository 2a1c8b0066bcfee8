/*
 * Prepares SQLite files for tests: one function fills a database through the server's own store,
 * the other overwrites part of an existing one in place.
 */
#include "TempDatabase.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include "server/store/sqlite_store.h"
#include "server/text/joke_text.h"

namespace testsupport {

void TempDatabase::CreateWithApproved(const std::vector<std::string>& jokes) const {
    jokeserver::SqliteStore store(path_.string());
    std::vector<jokeserver::NewJoke> rows;
    for (const std::string& text : jokes) {
        jokeserver::NewJoke row;
        row.text = text;
        row.dedupKey = jokeserver::DuplicateKey(text);
        rows.push_back(row);
    }
    store.SeedIfEmpty(rows);
}

void DamageDatabaseFile(const std::filesystem::path& db) {
    constexpr uintmax_t kFirstPage = 4096;
    constexpr size_t kDamage = 8192;
    // Below 12288 bytes (4096 + 8192) the write would run past the end and grow the file instead
    // of only damaging it.
    if (std::filesystem::file_size(db) < kFirstPage + kDamage) {
        throw std::runtime_error(db.string() + " is too small to damage past its first page");
    }
    std::mt19937 random(7);
    std::string bytes(kDamage, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    // Opening with in as well as out keeps the existing contents; out alone would truncate the
    // file.
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(kFirstPage));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testsupport
