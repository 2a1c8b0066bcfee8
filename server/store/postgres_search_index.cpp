#include "server/store/postgres_search_index.h"

#include <map>
#include <unordered_map>

#include "server/store/search_index.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// Postings of this many jokes go in one statement: few round trips when a
// whole database is indexed, statements of a bounded size.
constexpr size_t kJokesPerStatement = 200;
// From this many jokes to index into empty postings on, the key is built after them.
constexpr size_t kBulkJokes = 1000;
// Advisory lock key ("jokegram" as a number), held for one transaction.
constexpr const char* kLockGramCounts = "SELECT pg_advisory_xact_lock(7669466773706662253)";

struct Postings {
    std::vector<std::string> grams;
    std::vector<int64_t> ranks;
    std::vector<int64_t> ids;
    std::vector<int64_t> before;  // the neighbour bits as PostgreSQL's integer holds them
    std::vector<int64_t> after;
};

void AddPostings(Postings& postings, int64_t id, const std::string& searchText) {
    for (SearchPosting& posting : SearchPostings(searchText)) {
        postings.grams.push_back(std::move(posting.gram));
        postings.ranks.push_back(posting.rank);
        postings.ids.push_back(id);
        postings.before.push_back(PostgresNeighbourBits(posting.before));
        postings.after.push_back(PostgresNeighbourBits(posting.after));
    }
}

// The key of the postings, as both the schema and a bulk load make it.
std::vector<std::string> KeyParameters(const Postings& postings) {
    return {PostgresTextArray(postings.grams), PostgresNumberArray(postings.ranks),
            PostgresNumberArray(postings.ids)};
}

// How the postings count of each gram changes, in gram order: the order the
// count rows are locked in.
using GramCountChanges = std::map<std::string, int64_t>;

void Count(GramCountChanges& changes, const Postings& postings, int64_t step) {
    for (const std::string& gram : postings.grams) changes[gram] += step;
}

// Adds the changes to the counts, and drops the counts that reach 0, so the
// table holds only what the postings do.
void WriteGramCounts(PostgresConnection& connection, const GramCountChanges& changes,
                     Deadline deadline) {
    std::vector<std::string> grams;
    std::vector<int64_t> counts;
    bool fewer = false;
    for (const auto& [gram, change] : changes) {
        if (change == 0) continue;
        grams.push_back(gram);
        counts.push_back(change);
        fewer = fewer || change < 0;
    }
    if (grams.empty()) return;
    // Index writers on other servers go one after another: each changes
    // counts of the commonest grams, whose rows two could lock in two orders.
    connection.Run(kLockGramCounts, {}, deadline);
    connection.Run(
        "INSERT INTO joke_gram_counts AS c (gram, postings) "
        "SELECT * FROM unnest($1::text[], $2::bigint[]) "
        "ON CONFLICT (gram) DO UPDATE SET postings = c.postings + excluded.postings",
        {PostgresTextArray(grams), PostgresNumberArray(counts)}, deadline);
    if (fewer) {
        connection.Run(
            "DELETE FROM joke_gram_counts WHERE gram = ANY($1::text[]) AND postings <= 0",
            {PostgresTextArray(grams)}, deadline);
    }
}

// Writes the search rows and postings of the jokes, each statement ending at
// the deadline `next` gives as it starts, and adds their grams to `changes`.
template <typename Next>
void InsertSearchRows(PostgresConnection& connection,
                      const std::vector<std::pair<int64_t, std::string>>& jokes, Next&& next,
                      GramCountChanges& changes) {
    for (size_t start = 0; start < jokes.size(); start += kJokesPerStatement) {
        size_t end = std::min(jokes.size(), start + kJokesPerStatement);
        std::vector<int64_t> ids;
        std::vector<std::string> texts;
        Postings postings;
        for (size_t i = start; i < end; ++i) {
            ids.push_back(jokes[i].first);
            texts.push_back(SearchText(jokes[i].second));
            AddPostings(postings, jokes[i].first, texts.back());
        }
        connection.Run(
            "INSERT INTO joke_search (joke_id, search_text) "
            "SELECT * FROM unnest($1::bigint[], $2::text[])",
            {PostgresNumberArray(ids), PostgresTextArray(texts)}, next());
        std::vector<std::string> parameters = KeyParameters(postings);
        parameters.push_back(PostgresNumberArray(postings.before));
        parameters.push_back(PostgresNumberArray(postings.after));
        connection.Run(
            "INSERT INTO joke_grams (gram, rank, joke_id, before_bits, after_bits) "
            "SELECT * FROM unnest($1::text[], $2::bigint[], $3::bigint[], $4::integer[], "
            "$5::integer[])",
            parameters, next());
        Count(changes, postings, 1);
    }
}

}  // namespace

std::string PostgresTextArray(const std::vector<std::string>& texts) {
    std::string array = "{";
    for (const std::string& text : texts) {
        if (array.size() > 1) array += ',';
        array += '"';
        for (char c : text) {
            if (c == '"' || c == '\\') array += '\\';
            array += c;
        }
        array += '"';
    }
    return array + "}";
}

int64_t PostgresNeighbourBits(uint32_t bits) {
    return static_cast<int32_t>(bits);
}

std::string PostgresNumberArray(const std::vector<int64_t>& numbers) {
    std::string array = "{";
    for (int64_t number : numbers) {
        if (array.size() > 1) array += ',';
        array += std::to_string(number);
    }
    return array + "}";
}

void IndexPostgresJokes(PostgresConnection& connection,
                        const std::vector<std::pair<int64_t, std::string>>& jokes,
                        Deadline deadline) {
    GramCountChanges changes;
    InsertSearchRows(
        connection, jokes, [deadline] { return deadline; }, changes);
    WriteGramCounts(connection, changes, deadline);
}

void UnindexPostgresJoke(PostgresConnection& connection, int64_t id, Deadline deadline) {
    PostgresResult read = connection.Run("SELECT search_text FROM joke_search WHERE joke_id = $1",
                                         {std::to_string(id)}, deadline);
    if (read.Rows() == 0) return;
    // The postings come again from the indexed text, so each goes by its key
    // and the grams need no index by joke.
    Postings postings;
    AddPostings(postings, id, read.Text(0, 0));
    connection.Run(
        "DELETE FROM joke_grams g USING unnest($1::text[], $2::bigint[], $3::bigint[]) "
        "AS u(gram, rank, joke_id) "
        "WHERE g.gram = u.gram AND g.rank = u.rank AND g.joke_id = u.joke_id",
        KeyParameters(postings), deadline);
    GramCountChanges changes;
    Count(changes, postings, -1);
    WriteGramCounts(connection, changes, deadline);
    connection.Run("DELETE FROM joke_search WHERE joke_id = $1", {std::to_string(id)}, deadline);
}

size_t SyncPostgresSearchIndex(PostgresConnection& connection,
                               const std::function<Deadline()>& next) {
    PostgresResult stale = connection.Run(
        "SELECT s.joke_id FROM joke_search s LEFT JOIN jokes j ON j.id = s.joke_id "
        "WHERE j.status IS DISTINCT FROM 'approved'",
        {}, next());
    for (int row = 0; row < stale.Rows(); ++row) {
        UnindexPostgresJoke(connection, stale.Int(row, 0), next());
    }
    PostgresResult missing = connection.Run(
        "SELECT id, text FROM jokes j WHERE status = 'approved' AND NOT EXISTS "
        "(SELECT 1 FROM joke_search s WHERE s.joke_id = j.id) ORDER BY id",
        {}, next());
    std::vector<std::pair<int64_t, std::string>> jokes;
    for (int row = 0; row < missing.Rows(); ++row) {
        jokes.emplace_back(missing.Int(row, 0), missing.Text(row, 1));
    }
    // A whole database to index (a copy, a first start after the index
    // came): about a hundred postings a joke, inserted all over the key. As a
    // bulk load does, the key is dropped and built once they are all in, a
    // sort instead of millions of inserts each reading and dirtying a page.
    bool rebuildKey =
        jokes.size() >= kBulkJokes &&
        connection.Run("SELECT NOT EXISTS (SELECT 1 FROM joke_grams)", {}, next()).Text(0, 0) ==
            "t";
    if (rebuildKey) {
        connection.Run("ALTER TABLE joke_grams DROP CONSTRAINT joke_grams_pkey", {}, next());
    }
    GramCountChanges changes;
    InsertSearchRows(connection, jokes, next, changes);
    if (rebuildKey) {
        connection.Run("SET LOCAL maintenance_work_mem = '256MB'", {}, next());
        connection.Run(
            "ALTER TABLE joke_grams ADD PRIMARY KEY (gram, rank, joke_id) "
            "INCLUDE (before_bits, after_bits)",
            {}, next());
    }
    WriteGramCounts(connection, changes, next());
    return static_cast<size_t>(stale.Rows()) + jokes.size();
}

bool UpkeepPostgresSearchIndex(PostgresConnection& connection, const std::vector<SeedJoke>& seed,
                               const std::function<Deadline()>& next) {
    PostgresResult state =
        connection.Run("SELECT text_rule, seed_categorized FROM search_state", {}, next());
    if (state.Rows() == 0) throw StoreError(StoreErrorKind::Failure, "search_state has no row");
    std::string rule = state.Text(0, 0);
    bool categorized = state.Int(0, 1) != 0;
    std::string current = SearchTextRule();
    if (rule == current && categorized) return false;
    if (!categorized) {
        std::vector<std::string> keys, texts, slugs;
        for (const SeedJoke& joke : seed) {
            for (const std::string& slug : joke.categorySlugs) {
                keys.push_back(joke.joke.dedupKey);
                texts.push_back(joke.joke.text);
                slugs.push_back(slug);
            }
        }
        // By key or, where the key was made by an older rule, by text.
        connection.Run(
            "INSERT INTO joke_categories (category_id, joke_id) "
            "SELECT DISTINCT c.id, j.id FROM unnest($1::text[], $2::text[], $3::text[]) "
            "AS u(dedup_key, text, slug) JOIN categories c ON c.slug = u.slug "
            "JOIN jokes j ON j.dedup_key = u.dedup_key OR j.text = u.text "
            "WHERE NOT EXISTS (SELECT 1 FROM joke_categories k WHERE k.joke_id = j.id)",
            {PostgresTextArray(keys), PostgresTextArray(texts), PostgresTextArray(slugs)}, next());
    }
    if (rule != current) {
        connection.Run("DELETE FROM joke_grams", {}, next());
        connection.Run("DELETE FROM joke_gram_counts", {}, next());
        connection.Run("DELETE FROM joke_search", {}, next());
    }
    connection.Run("UPDATE search_state SET text_rule = $1, seed_categorized = 1", {current},
                   next());
    return rule != current;
}

void ReadPostgresCategories(PostgresConnection& connection, std::vector<StoredJoke>& jokes,
                            Deadline deadline) {
    if (jokes.empty()) return;
    std::vector<int64_t> ids;
    for (const StoredJoke& joke : jokes) ids.push_back(joke.id);
    // A reload reads them all; a page, its own.
    PostgresResult rows =
        jokes.size() > 64
            ? connection.Run(
                  "SELECT joke_id, category_id FROM joke_categories ORDER BY joke_id, category_id",
                  {}, deadline)
            : connection.Run(
                  "SELECT joke_id, category_id FROM joke_categories WHERE joke_id = "
                  "ANY($1::bigint[]) "
                  "ORDER BY joke_id, category_id",
                  {PostgresNumberArray(ids)}, deadline);
    std::unordered_map<int64_t, std::vector<int64_t>> categories;
    for (int row = 0; row < rows.Rows(); ++row) {
        categories[rows.Int(row, 0)].push_back(rows.Int(row, 1));
    }
    for (StoredJoke& joke : jokes) {
        auto found = categories.find(joke.id);
        joke.categories = found == categories.end() ? std::vector<int64_t>() : found->second;
    }
}

}  // namespace jokeserver
