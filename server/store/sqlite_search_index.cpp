/*
 * Keeps the search rows of approved jokes and reads or fills in joke categories. A joke's search
 * text lies in joke_search, its postings in joke_grams, and joke_gram_counts holds the number of
 * postings for each gram. Index and Unindex change the first two and gather the count differences
 * in a map, which WriteGramCounts then writes in one go. At a start UpkeepSqliteSearchIndex has to
 * run before SyncSqliteSearchIndex, since it may empty the index that the latter fills. No
 * function here opens a transaction, so the caller's must hold these tables together.
 */
#include "server/store/sqlite_search_index.h"

#include <unordered_map>

#include "server/store/search_index.h"
#include "server/store/sqlite_statement.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// How the postings count of each gram changes, written once for many jokes.
using GramCountChanges = std::unordered_map<std::string, int64_t>;

// A gram not yet in the map starts at 0. A joke indexed again gives -1 for an old posting and +1
// for the new one, so grams in both texts cancel out.
void Count(GramCountChanges& changes, const std::vector<SearchPosting>& postings, int64_t step) {
    for (const SearchPosting& posting : postings) changes[posting.gram] += step;
}

// The insert adds the change to a count already there: a gram at 5 with change -2 goes to 3 and
// stays, while -5 brings it to 0 and the second statement deletes it.
void WriteGramCounts(sqlite3* db, const GramCountChanges& changes) {
    Statement add(db,
                  "INSERT INTO joke_gram_counts (gram, postings) VALUES (?1, ?2) "
                  "ON CONFLICT (gram) DO UPDATE SET postings = postings + excluded.postings");
    // A gram no joke holds any more goes, so the table holds only what the postings do.
    Statement drop(db, "DELETE FROM joke_gram_counts WHERE gram = ?1 AND postings <= 0");
    for (const auto& [gram, change] : changes) {
        if (change == 0) continue;
        add.Reset();
        add.Bind(1, gram).Bind(2, change);
        add.Step();
        // Only a fall can bring a count down to zero, so a rise skips the delete.
        if (change > 0) continue;
        drop.Reset();
        drop.Bind(1, gram);
        drop.Step();
    }
}

// The joke_search row is what marks a joke as indexed; without one there is nothing to do and no
// count changes.
void Unindex(sqlite3* db, int64_t id, GramCountChanges& changes) {
    std::string searchText;
    {
        // The inner block finalizes this read before the same row is deleted below.
        Statement read(db, "SELECT search_text FROM joke_search WHERE joke_id = ?1");
        read.Bind(1, id);
        if (!read.Step()) return;
        searchText = read.Text(0);
    }
    // The postings come again from the indexed text, so each goes by its key
    // and the grams need no index by joke.
    std::vector<SearchPosting> postings = SearchPostings(searchText);
    // Rank is part of the key, so SearchPostings must give the same grams and ranks as when the
    // joke was indexed. UpkeepSqliteSearchIndex empties the tables when the text rule changes
    // instead of coming through here.
    Statement gram(db, "DELETE FROM joke_grams WHERE gram = ?1 AND rank = ?2 AND joke_id = ?3");
    for (const SearchPosting& posting : postings) {
        gram.Reset();
        gram.Bind(1, posting.gram).Bind(2, posting.rank).Bind(3, id);
        gram.Step();
    }
    Count(changes, postings, -1);
    Statement search(db, "DELETE FROM joke_search WHERE joke_id = ?1");
    search.Bind(1, id);
    search.Step();
}

// Removes the old rows first, or postings of an earlier text would go on matching after an edit.
void Index(sqlite3* db, int64_t id, std::string_view text, GramCountChanges& changes) {
    Unindex(db, id, changes);
    std::string searchText = SearchText(text);
    Statement search(db, "INSERT INTO joke_search (joke_id, search_text) VALUES (?1, ?2)");
    search.Bind(1, id).Bind(2, searchText);
    search.Step();
    // Made from the very string stored above, because Unindex later works the postings out again
    // from that string.
    std::vector<SearchPosting> postings = SearchPostings(searchText);
    Statement gram(db, "INSERT INTO joke_grams (gram, rank, joke_id) VALUES (?1, ?2, ?3)");
    for (const SearchPosting& posting : postings) {
        gram.Reset();
        gram.Bind(1, posting.gram).Bind(2, posting.rank).Bind(3, id);
        gram.Step();
    }
    Count(changes, postings, 1);
}

}  // namespace

// Old and new postings meet in one map before writing, so grams found in both texts cost no write
// to the counts.
void IndexSqliteJoke(sqlite3* db, int64_t id, std::string_view text) {
    GramCountChanges changes;
    Index(db, id, text, changes);
    WriteGramCounts(db, changes);
}

void UnindexSqliteJoke(sqlite3* db, int64_t id) {
    GramCountChanges changes;
    Unindex(db, id, changes);
    WriteGramCounts(db, changes);
}

// Goes by whether a joke_search row exists, not by its content: an approved joke that has one is
// left alone. Both lists are read to the end before the tables they come from are changed.
size_t SyncSqliteSearchIndex(sqlite3* db) {
    std::vector<int64_t> stale;
    {
        // A search row whose joke is gone has a NULL status from the left join. IS NOT counts that
        // as different from 'approved', where <> would give NULL and pass it over.
        Statement read(db,
                       "SELECT s.joke_id FROM joke_search s LEFT JOIN jokes j ON j.id = s.joke_id "
                       "WHERE j.status IS NOT 'approved'");
        while (read.Step()) stale.push_back(read.Int(0));
    }
    GramCountChanges changes;
    for (int64_t id : stale) Unindex(db, id, changes);
    std::vector<std::pair<int64_t, std::string>> missing;
    {
        Statement read(db,
                       "SELECT id, text FROM jokes WHERE status = 'approved' AND id NOT IN "
                       "(SELECT joke_id FROM joke_search)");
        while (read.Step()) missing.emplace_back(read.Int(0), read.Text(1));
    }
    // Indexing a whole database (a copy, a first start after the index came)
    // inserts about a hundred postings a joke all over the key: with SQLite's
    // 2 MiB page cache nearly every insert reads and writes pages of the file.
    constexpr size_t kBulk = 1000;
    std::string cacheSize = "PRAGMA cache_size = ";
    {
        // Remembers the connection's present setting so that it can be put back after the bulk
        // work.
        Statement read(db, "PRAGMA cache_size");
        cacheSize += read.Step() ? std::to_string(read.Int(0)) : "-2000";
    }
    // A negative cache_size is in KiB, so this allows 262144 / 1024 = 256 MiB.
    if (missing.size() >= kBulk) Execute(db, "PRAGMA cache_size = -262144", "cache_size");
    try {
        for (const auto& [id, text] : missing) Index(db, id, text, changes);
        WriteGramCounts(db, changes);
    } catch (...) {
        // Calls SQLite directly because Execute could throw here and replace the error being
        // passed on.
        if (missing.size() >= kBulk) sqlite3_exec(db, cacheSize.c_str(), nullptr, nullptr, nullptr);
        throw;
    }
    if (missing.size() >= kBulk) Execute(db, cacheSize.c_str(), "cache_size");
    return stale.size() + missing.size();
}

namespace {

// Touches only jokes that have no category at all, so categories already given are kept.
void GiveSeedCategories(sqlite3* db, const std::vector<SeedJoke>& seed) {
    // By key or, where the key was made by an older rule, by text.
    Statement find(db,
                   "SELECT id FROM jokes j WHERE (dedup_key = ?1 OR text = ?2) AND NOT EXISTS "
                   "(SELECT 1 FROM joke_categories c WHERE c.joke_id = j.id)");
    // A slug with no category selects no row and adds nothing; a pair already present is ignored.
    Statement add(db,
                  "INSERT OR IGNORE INTO joke_categories (category_id, joke_id) "
                  "SELECT id, ?2 FROM categories WHERE slug = ?1");
    for (const SeedJoke& joke : seed) {
        if (joke.categorySlugs.empty()) continue;
        find.Reset();
        find.Bind(1, joke.joke.dedupKey).Bind(2, joke.joke.text);
        // The ids are gathered first because the query looks at joke_categories, which the inserts
        // below change. Key and text may match different jokes, so there can be several.
        std::vector<int64_t> ids;
        while (find.Step()) ids.push_back(find.Int(0));
        for (int64_t id : ids) {
            for (const std::string& slug : joke.categorySlugs) {
                add.Reset();
                add.Bind(1, slug).Bind(2, id);
                add.Step();
            }
        }
    }
}

}  // namespace

// Does its two jobs independently: with the rule unchanged but the seed not yet applied, it gives
// categories and still returns false. It returns true only when the index was emptied.
bool UpkeepSqliteSearchIndex(sqlite3* db, const std::vector<SeedJoke>& seed) {
    std::string rule;
    bool categorized = false;
    {
        Statement read(db, "SELECT text_rule, seed_categorized FROM search_state");
        if (!read.Step()) throw StoreError(StoreErrorKind::Failure, "search_state has no row");
        rule = read.Text(0);
        categorized = read.Int(1) != 0;
    }
    std::string current = SearchTextRule();
    if (rule == current && categorized) return false;
    if (!categorized) GiveSeedCategories(db, seed);
    if (rule != current) {
        // With joke_search empty, the next sync finds every approved joke missing and indexes it
        // under the present rule.
        Execute(db, "DELETE FROM joke_grams; DELETE FROM joke_gram_counts; DELETE FROM joke_search",
                "drop the search index");
    }
    // Records both jobs as done, so the next start with the same rule returns early. There is no
    // WHERE, as search_state is treated as a single row.
    Statement write(db, "UPDATE search_state SET text_rule = ?1, seed_categorized = 1");
    write.Bind(1, current);
    write.Step();
    return rule != current;
}

// Category ids come in ascending order either way. Up to 64 jokes get a query each; from 65 on the
// whole table is read once into a map, including rows of jokes not asked for.
void ReadSqliteCategories(sqlite3* db, std::vector<StoredJoke>& jokes) {
    if (jokes.size() > 64) {
        // All approved jokes at a reload: one pass over the table.
        std::unordered_map<int64_t, std::vector<int64_t>> categories;
        Statement read(db,
                       "SELECT joke_id, category_id FROM joke_categories ORDER BY joke_id, "
                       "category_id");
        while (read.Step()) categories[read.Int(0)].push_back(read.Int(1));
        for (StoredJoke& joke : jokes) {
            auto found = categories.find(joke.id);
            if (found != categories.end()) joke.categories = found->second;
        }
        return;
    }
    Statement read(
        db, "SELECT category_id FROM joke_categories WHERE joke_id = ?1 ORDER BY category_id");
    for (StoredJoke& joke : jokes) {
        // Ends the previous joke's run so the statement can take the next id.
        read.Reset();
        read.Bind(1, joke.id);
        joke.categories.clear();
        while (read.Step()) joke.categories.push_back(read.Int(0));
    }
}

}  // namespace jokeserver
