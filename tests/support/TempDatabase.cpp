#include "TempDatabase.h"

#include "server/store/sqlite_store.h"
#include "server/text/joke_text.h"

namespace jokeserver::test {

void TempDatabase::CreateWithApproved(const std::vector<std::string>& jokes) const {
    SqliteStore store(path_.string());
    std::vector<NewJoke> rows;
    for (const std::string& text : jokes) {
        NewJoke row;
        row.text = text;
        row.dedupKey = DuplicateKey(text);
        rows.push_back(row);
    }
    store.SeedIfEmpty(rows);
}

}  // namespace jokeserver::test
