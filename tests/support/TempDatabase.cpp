#include "TempDatabase.h"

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

}  // namespace testsupport
