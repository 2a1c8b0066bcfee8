// Categories and pages of approved jokes in the PostgreSQL store.
#include <charconv>
#include <unordered_map>

#include "server/store/joke_query.h"
#include "server/store/postgres_search_index.h"
#include "server/store/postgres_store.h"
#include "server/store/postgres_transaction.h"
#include "server/store/search_index.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// A page is read well within this; a search that is not stops here (the
// server cancels it) and answers Busy rather than hold the connection.
constexpr const char* kQueryTimeout = "SELECT set_config('statement_timeout', '250', true)";

struct Hit {
    int64_t id = 0;
    int64_t rank = 0;
};

std::vector<Hit> ReadHits(const PostgresResult& rows) {
    std::vector<Hit> hits;
    for (int row = 0; row < rows.Rows(); ++row)
        hits.push_back({rows.Int(row, 0), rows.Int(row, 1)});
    return hits;
}

// The parameters $1... of a statement, and the category condition's own.
struct Parameters {
    std::vector<std::string> values;
    std::string Add(std::string value) {
        values.push_back(std::move(value));
        return "$" + std::to_string(values.size());
    }
};

std::string Limit(const CheckedJokeQuery& query) {
    return std::to_string(query.limit + 1);
}

std::vector<Hit> Collect(const LongerSearchPage& page) {
    std::vector<Hit> hits;
    for (const RankedHit& hit : page.Hits()) hits.push_back({hit.id, hit.rank});
    return hits;
}

std::vector<Hit> ListHits(PostgresConnection& connection, const CheckedJokeQuery& query,
                          Deadline deadline) {
    Parameters parameters;
    std::string below = parameters.Add(std::to_string(query.after ? query.after->id : INT64_MAX));
    std::string limit = parameters.Add(Limit(query));
    std::string sql;
    if (query.category) {
        std::string category = parameters.Add(std::to_string(*query.category));
        sql =
            "SELECT c.joke_id, 0 FROM joke_categories c JOIN jokes j ON j.id = c.joke_id "
            "WHERE c.category_id = " +
            category + " AND c.joke_id < " + below +
            " AND j.status = 'approved' ORDER BY c.joke_id DESC LIMIT " + limit;
    } else {
        sql = "SELECT id, 0 FROM jokes WHERE status = 'approved' AND id < " + below +
              " ORDER BY id DESC LIMIT " + limit;
    }
    return ReadHits(connection.Run(sql, parameters.values, deadline));
}

// Up to this many jokes, a category's are put in a hash table once a
// statement and each posting is looked up there; a larger one has a posting
// in the category so often that looking each up in its key reads fewer rows.
constexpr int kHashedCategoryJokes = 4096;

// " AND " and whether the joke in `jokeColumn` is in the query's category; ""
// without one. Written so that the planner neither joins the postings with
// the category (which reads every posting, then sorts) nor loses their order:
// a filter as they are read, in rank order, up to the page's end.
std::string CategoryCondition(const CheckedJokeQuery& query, const char* jokeColumn,
                              Parameters& parameters) {
    if (!query.category) return "";
    std::string category = parameters.Add(std::to_string(*query.category));
    std::string most = std::to_string(kHashedCategoryJokes);
    // OFFSET 0 keeps EXISTS a lookup a posting: the planner would hash it as well.
    return " AND CASE WHEN (SELECT count(*) FROM (SELECT 1 FROM joke_categories "
           "WHERE category_id = " +
           category + " LIMIT " + most + ") k) < " + most + " THEN " + jokeColumn +
           " IN (SELECT c.joke_id FROM joke_categories c WHERE c.category_id = " + category +
           ") ELSE EXISTS (SELECT 1 FROM joke_categories c WHERE c.category_id = " + category +
           " AND c.joke_id = " + jokeColumn + " OFFSET 0) END";
}

// One or two characters: the page is a range of the gram's postings; in a
// category, those of its jokes.
std::vector<Hit> GramHits(PostgresConnection& connection, const CheckedJokeQuery& query,
                          Deadline deadline) {
    Parameters parameters;
    std::string sql = "SELECT g.joke_id, g.rank FROM joke_grams g WHERE g.gram = " +
                      parameters.Add(query.search) + " AND (g.rank, g.joke_id) > (" +
                      parameters.Add(std::to_string(query.after ? query.after->rank : 0)) +
                      "::bigint, " +
                      parameters.Add(std::to_string(query.after ? query.after->id : 0)) +
                      "::bigint)" + CategoryCondition(query, "g.joke_id", parameters) +
                      " ORDER BY g.rank, g.joke_id LIMIT " + parameters.Add(Limit(query));
    return ReadHits(connection.Run(sql, parameters.values, deadline));
}

// " AND " the postings whose gram stands beside the characters it has in the
// search (SearchGramNeighbours); tested on the key, before any text is read.
std::string NeighbourCondition(const CheckedJokeQuery& query, const std::string& gram,
                               Parameters& parameters) {
    GramNeighbours neighbours = SearchGramNeighbours(query.search, gram);
    std::string condition;
    if (neighbours.before != 0) {
        condition += " AND g.before_bits & " +
                     parameters.Add(std::to_string(PostgresNeighbourBits(neighbours.before))) +
                     "::integer <> 0";
    }
    if (neighbours.after != 0) {
        condition += " AND g.after_bits & " +
                     parameters.Add(std::to_string(PostgresNeighbourBits(neighbours.after))) +
                     "::integer <> 0";
    }
    return condition;
}

// The gram of a search with the fewest postings, and how many it has.
struct RarestGram {
    std::string gram;
    int64_t postings = INT64_MAX;  // 0: no joke holds it, so none holds the text
};

RarestGram FindRarestGram(PostgresConnection& connection, const std::vector<std::string>& grams,
                          Deadline deadline) {
    PostgresResult rows =
        connection.Run("SELECT gram, postings FROM joke_gram_counts WHERE gram = ANY($1::text[])",
                       {PostgresTextArray(grams)}, deadline);
    std::unordered_map<std::string, int64_t> counts;
    for (int row = 0; row < rows.Rows(); ++row) counts[rows.Text(row, 0)] = rows.Int(row, 1);
    RarestGram rarest;
    for (const std::string& gram : grams) {
        auto found = counts.find(gram);
        int64_t postings = found == counts.end() ? 0 : found->second;
        if (postings < rarest.postings) rarest = {gram, postings};
    }
    return rarest;
}

// How many jokes (in any state) a category holds, counted up to `cap`.
int64_t CategorySize(PostgresConnection& connection, int64_t category, int64_t cap,
                     Deadline deadline) {
    return connection
        .Run(
            "SELECT count(*) FROM (SELECT 1 FROM joke_categories WHERE category_id = $1 "
            "LIMIT $2) c",
            {std::to_string(category), std::to_string(cap)}, deadline)
        .Int(0, 0);
}

// Reads the postings of a longer search's rarest gram in their order into
// the page, each joke in the category checked for the whole text, until no
// later one can be on the page (LongerSearchPage), the postings end, or
// `budget` postings are read; returns false in the last case: the page may
// lack jokes. Only the postings whose gram has the search's neighbours are
// read (the others' jokes cannot hold the text), only the jokes in the
// category have their text read, and only those holding the whole text send
// it back. In batches that grow, each after the last posting of the one
// before and, once the page is full, up to the last gram rank that can still
// take a place.
bool ReadPostings(PostgresConnection& connection, const CheckedJokeQuery& query,
                  const std::string& gram, int64_t budget, LongerSearchPage& page,
                  Deadline deadline) {
    RankedHit read{0, 0};  // the last posting read
    int64_t left = budget;
    for (int64_t batch = static_cast<int64_t>(query.limit) + 1; left > 0;
         batch = std::min<int64_t>(batch * 4, 4096)) {
        Parameters parameters;
        int64_t wanted = std::min(batch, left);
        // The texts of postings past it would be read for nothing.
        std::optional<int64_t> last = page.LastUsefulGramRank();
        std::string sql =
            "SELECT g.joke_id, g.rank, CASE WHEN true" +
            CategoryCondition(query, "g.joke_id", parameters) +
            " THEN (SELECT s.search_text FROM joke_search s WHERE s.joke_id = g.joke_id AND "
            "strpos(s.search_text, " +
            parameters.Add(query.search) +
            ") > 0) END FROM joke_grams g WHERE g.gram = " + parameters.Add(gram) +
            " AND (g.rank, g.joke_id) > (" + parameters.Add(std::to_string(read.rank)) +
            "::bigint, " + parameters.Add(std::to_string(read.id)) + "::bigint)" +
            NeighbourCondition(query, gram, parameters) +
            (last ? " AND g.rank <= " + parameters.Add(std::to_string(*last)) + "::bigint" : "") +
            " ORDER BY g.rank, g.joke_id LIMIT " + parameters.Add(std::to_string(wanted));
        PostgresResult rows = connection.Run(sql, parameters.values, deadline);
        for (int row = 0; row < rows.Rows(); ++row) {
            read = {rows.Int(row, 1), rows.Int(row, 0)};
            std::string text = rows.Text(row, 2);  // none: out of the category or without the text
            if (text.empty()) continue;
            if (!page.Offer(read.id, read.rank, text)) return true;
        }
        if (rows.Rows() < wanted) return true;
        left -= wanted;
    }
    return false;
}

// Every approved joke of a category that holds the text, ranked here.
void ReadCategory(PostgresConnection& connection, const CheckedJokeQuery& query,
                  LongerSearchPage& page, Deadline deadline) {
    // Each text by its key: a join may read the whole table for a small category.
    PostgresResult rows = connection.Run(
        "SELECT c.joke_id, (SELECT s.search_text FROM joke_search s WHERE s.joke_id = c.joke_id "
        "AND strpos(s.search_text, $2) > 0) FROM joke_categories c WHERE c.category_id = $1",
        {std::to_string(*query.category), query.search}, deadline);
    // In no order of rank: 0 never stops the page early.
    for (int row = 0; row < rows.Rows(); ++row) {
        std::string text = rows.Text(row, 1);  // none: not approved or without the text
        if (!text.empty()) page.Offer(rows.Int(row, 0), 0, text);
    }
}

// A longer search: the postings of its rarest gram, or within a small
// category the category's jokes (PostingBudget).
std::vector<Hit> LongerHits(PostgresConnection& connection, const CheckedJokeQuery& query,
                            Deadline deadline) {
    RarestGram rarest = FindRarestGram(connection, SearchCandidateGrams(query.search), deadline);
    if (rarest.postings == 0) return {};
    std::optional<RankedHit> after;
    if (query.after) after = RankedHit{query.after->rank, query.after->id};
    LongerSearchPage page(query.search, after, query.limit + 1);
    int64_t budget = INT64_MAX;
    if (query.category) {
        budget = PostingBudget(
            rarest.postings,
            CategorySize(connection, *query.category, CategoryCountCap(rarest.postings), deadline));
    }
    if (ReadPostings(connection, query, rarest.gram, budget, page, deadline)) return Collect(page);
    LongerSearchPage fromCategory(query.search, after, query.limit + 1);
    ReadCategory(connection, query, fromCategory, deadline);
    return Collect(fromCategory);
}

// The numbers of a list "1,4" (string_agg's); none in "".
std::vector<int64_t> NumberList(std::string_view list) {
    std::vector<int64_t> numbers;
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view number = list.substr(0, comma);
        int64_t value = 0;
        std::from_chars(number.data(), number.data() + number.size(), value);
        numbers.push_back(value);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return numbers;
}

std::vector<StoredJoke> ReadJokes(PostgresConnection& connection, const std::vector<Hit>& hits,
                                  Deadline deadline) {
    if (hits.empty()) return {};
    std::vector<int64_t> ids;
    for (const Hit& hit : hits) ids.push_back(hit.id);
    // The jokes with their categories in one statement: a round trip fewer,
    // each of which can wait for a processor on a busy machine.
    PostgresResult rows = connection.Run(
        "SELECT j.id, j.text, j.author, j.submitted_at, coalesce(j.decided_at, 0), "
        "coalesce((SELECT string_agg(c.category_id::text, ',' ORDER BY c.category_id) "
        "FROM joke_categories c WHERE c.joke_id = j.id), '') FROM jokes j "
        "WHERE j.id = ANY($1::bigint[]) AND j.status = 'approved'",
        {PostgresNumberArray(ids)}, deadline);
    std::unordered_map<int64_t, StoredJoke> found;
    for (int row = 0; row < rows.Rows(); ++row) {
        found[rows.Int(row, 0)] = {rows.Int(row, 0),
                                   rows.Text(row, 1),
                                   rows.Text(row, 2),
                                   JokeStatus::Approved,
                                   rows.Int(row, 3),
                                   rows.Int(row, 4),
                                   NumberList(rows.Text(row, 5))};
    }
    std::vector<StoredJoke> jokes;
    for (const Hit& hit : hits) {
        auto joke = found.find(hit.id);
        if (joke != found.end()) jokes.push_back(std::move(joke->second));
    }
    return jokes;
}

}  // namespace

JokePage PostgresStore::FindApproved(const JokeQuery& query) {
    CheckedJokeQuery checked = ValidateJokeQuery(query);
    return InTransaction([&](PostgresConnection& connection, Deadline deadline) {
        connection.Run(kQueryTimeout, {}, deadline);
        std::vector<Hit> hits = checked.search.empty() ? ListHits(connection, checked, deadline)
                                : IsGramSearch(checked.search)
                                    ? GramHits(connection, checked, deadline)
                                    : LongerHits(connection, checked, deadline);
        JokePage page;
        if (hits.size() > checked.limit) {
            hits.resize(checked.limit);
            page.next =
                EncodeJokeCursor({hits.back().rank, hits.back().id}, !checked.search.empty());
        }
        page.jokes = ReadJokes(connection, hits, deadline);
        return page;
    });
}

std::vector<Category> PostgresStore::Categories() {
    return WithConnection([](PostgresConnection& connection, Deadline deadline) {
        PostgresResult rows =
            connection.Run("SELECT id, slug, name FROM categories ORDER BY id", {}, deadline);
        std::vector<Category> categories;
        for (int row = 0; row < rows.Rows(); ++row) {
            categories.push_back({rows.Int(row, 0), rows.Text(row, 1), rows.Text(row, 2)});
        }
        return categories;
    });
}

Category PostgresStore::AddCategory(const std::string& slug, const std::string& name) {
    return WithConnection([&](PostgresConnection& connection, Deadline deadline) {
        int64_t id = connection
                         .Run("INSERT INTO categories (slug, name) VALUES ($1, $2) RETURNING id",
                              {slug, name}, deadline)
                         .Int(0, 0);
        return Category{id, slug, name};
    });
}

void PostgresStore::SetJokeCategories(int64_t jokeId, const std::vector<int64_t>& categoryIds) {
    InTransaction([&](PostgresConnection& connection, Deadline deadline) {
        std::string joke = std::to_string(jokeId);
        // Locks the joke's row: two assignments to one joke go one after the other.
        if (connection.Run("SELECT 1 FROM jokes WHERE id = $1 FOR UPDATE", {joke}, deadline)
                .Rows() == 0) {
            throw StoreError(StoreErrorKind::NotFound, "no joke with id " + joke);
        }
        std::string ids = PostgresNumberArray(categoryIds);
        PostgresResult unknown = connection.Run(
            "SELECT u.id FROM unnest($1::bigint[]) AS u(id) WHERE NOT EXISTS "
            "(SELECT 1 FROM categories c WHERE c.id = u.id) LIMIT 1",
            {ids}, deadline);
        if (unknown.Rows() > 0) {
            throw StoreError(StoreErrorKind::NotFound, "no category with id " + unknown.Text(0, 0));
        }
        connection.Run("DELETE FROM joke_categories WHERE joke_id = $1", {joke}, deadline);
        connection.Run(
            "INSERT INTO joke_categories (category_id, joke_id) "
            "SELECT DISTINCT u.id, $2::bigint FROM unnest($1::bigint[]) AS u(id)",
            {ids, joke}, deadline);
        return true;
    });
}

}  // namespace jokeserver
