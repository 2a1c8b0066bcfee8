// Categories and pages of approved jokes in the SQLite store.
#include <chrono>

#include "server/store/joke_query.h"
#include "server/store/search_index.h"
#include "server/store/sqlite_search_index.h"
#include "server/store/sqlite_statement.h"
#include "server/store/sqlite_store.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// A page is read well within this; a search that is not (a pathological
// text) stops here and answers Busy rather than hold the one connection.
constexpr std::chrono::milliseconds kQueryDeadline{250};

bool CategoryExists(sqlite3* db, int64_t id) {
    Statement read(db, "SELECT 1 FROM categories WHERE id = ?1");
    read.Bind(1, id);
    return read.Step();
}

struct Hit {
    int64_t id = 0;
    int64_t rank = 0;
};

std::vector<Hit> ReadHits(Statement& statement) {
    std::vector<Hit> hits;
    while (statement.Step()) hits.push_back({statement.Int(0), statement.Int(1)});
    return hits;
}

std::vector<Hit> ListHits(sqlite3* db, const CheckedJokeQuery& query) {
    int64_t below = query.after ? query.after->id : INT64_MAX;
    std::string sql =
        query.category
            ? "SELECT c.joke_id, 0 FROM joke_categories c JOIN jokes j ON j.id = c.joke_id "
              "WHERE c.category_id = ?9 AND c.joke_id < ?1 AND j.status = 'approved' "
              "ORDER BY c.joke_id DESC LIMIT ?2"
            : "SELECT id, 0 FROM jokes WHERE status = 'approved' AND id < ?1 "
              "ORDER BY id DESC LIMIT ?2";
    Statement statement(db, sql);
    statement.Bind(1, below).Bind(2, static_cast<int64_t>(query.limit + 1));
    if (query.category) statement.Bind(9, *query.category);
    return ReadHits(statement);
}

std::string CategoryCondition(const CheckedJokeQuery& query, const char* jokeColumn) {
    if (!query.category) return "";
    return std::string(
               " AND EXISTS (SELECT 1 FROM joke_categories c WHERE c.category_id = ?9 "
               "AND c.joke_id = ") +
           jokeColumn + ")";
}

// One or two characters: the page is a range of the gram's postings. In a
// category, those of its jokes: its rows are few and read again and again, so
// they stay in the cache, where the jokes' texts would be read from all over the file.
std::vector<Hit> GramHits(sqlite3* db, const CheckedJokeQuery& query) {
    Statement statement(db,
                        "SELECT g.joke_id, g.rank FROM joke_grams g WHERE g.gram = ?1 "
                        "AND (g.rank, g.joke_id) > (?2, ?3)" +
                            CategoryCondition(query, "g.joke_id") +
                            " ORDER BY g.rank, g.joke_id LIMIT ?4");
    statement.Bind(1, query.search)
        .Bind(2, query.after ? query.after->rank : int64_t{0})
        .Bind(3, query.after ? query.after->id : int64_t{0})
        .Bind(4, static_cast<int64_t>(query.limit + 1));
    if (query.category) statement.Bind(9, *query.category);
    return ReadHits(statement);
}

// The gram of a search with the fewest postings, and how many it has.
struct RarestGram {
    std::string gram;
    int64_t postings = INT64_MAX;  // 0: no joke holds it, so none holds the text
};

RarestGram FindRarestGram(sqlite3* db, const std::vector<std::string>& grams) {
    Statement count(db, "SELECT postings FROM joke_gram_counts WHERE gram = ?1");
    RarestGram rarest;
    for (const std::string& gram : grams) {
        count.Reset();
        count.Bind(1, gram);
        int64_t postings = count.Step() ? count.Int(0) : 0;
        if (postings < rarest.postings) rarest = {gram, postings};
        if (postings == 0) break;
    }
    return rarest;
}

// How many jokes (in any state) a category holds, counted up to `cap`.
int64_t CategorySize(sqlite3* db, int64_t category, int64_t cap) {
    Statement count(db,
                    "SELECT count(*) FROM (SELECT 1 FROM joke_categories WHERE category_id = ?1 "
                    "LIMIT ?2)");
    count.Bind(1, category).Bind(2, cap);
    return count.Step() ? count.Int(0) : 0;
}

// Reads the postings of a longer search's rarest gram in their order into
// the page, each joke in the category checked for the whole text, until no
// later one can be on the page (LongerSearchPage), the postings end, or
// `budget` postings are read; returns false in the last case: the page may
// lack jokes. Only the jokes in the category have their text read.
bool ReadPostings(sqlite3* db, const CheckedJokeQuery& query, const std::string& gram,
                  int64_t budget, LongerSearchPage& page) {
    Statement statement(db, "SELECT g.joke_id, g.rank, CASE WHEN true" +
                                CategoryCondition(query, "g.joke_id") +
                                " THEN (SELECT s.search_text FROM joke_search s WHERE s.joke_id = "
                                "g.joke_id AND instr(s.search_text, ?2) > 0) END "
                                "FROM joke_grams g WHERE g.gram = ?1 "
                                "ORDER BY g.rank, g.joke_id LIMIT ?3");
    statement.Bind(1, gram).Bind(2, query.search).Bind(3, budget);
    if (query.category) statement.Bind(9, *query.category);
    int64_t read = 0;
    // Stepped lazily: SQLite reads postings only as far as the page needs.
    while (statement.Step()) {
        ++read;
        std::string text = statement.Text(2);  // none: out of the category or without the text
        if (text.empty()) continue;
        if (!page.Offer(statement.Int(0), statement.Int(1), text)) return true;
    }
    return read < budget;
}

// Every approved joke of a category that holds the text, ranked here.
void ReadCategory(sqlite3* db, const CheckedJokeQuery& query, LongerSearchPage& page) {
    Statement statement(db,
                        "SELECT c.joke_id, s.search_text FROM joke_categories c "
                        "JOIN joke_search s ON s.joke_id = c.joke_id "
                        "WHERE c.category_id = ?1 AND instr(s.search_text, ?2) > 0");
    statement.Bind(1, *query.category).Bind(2, query.search);
    // In no order of rank: 0 never stops the page early.
    while (statement.Step()) page.Offer(statement.Int(0), 0, statement.Text(1));
}

std::vector<Hit> Collect(const LongerSearchPage& page) {
    std::vector<Hit> hits;
    for (const RankedHit& hit : page.Hits()) hits.push_back({hit.id, hit.rank});
    return hits;
}

// A longer search: the postings of its rarest gram, or within a small
// category the category's jokes (PostingBudget).
std::vector<Hit> LongerHits(sqlite3* db, const CheckedJokeQuery& query) {
    RarestGram rarest = FindRarestGram(db, SearchCandidateGrams(query.search));
    if (rarest.postings == 0) return {};
    std::optional<RankedHit> after;
    if (query.after) after = RankedHit{query.after->rank, query.after->id};
    LongerSearchPage page(query.search, after, query.limit + 1);
    int64_t budget = INT64_MAX;
    if (query.category) {
        budget = PostingBudget(
            rarest.postings, CategorySize(db, *query.category, CategoryCountCap(rarest.postings)));
    }
    if (ReadPostings(db, query, rarest.gram, budget, page)) return Collect(page);
    LongerSearchPage fromCategory(query.search, after, query.limit + 1);
    ReadCategory(db, query, fromCategory);
    return Collect(fromCategory);
}

std::vector<StoredJoke> ReadJokes(sqlite3* db, const std::vector<Hit>& hits) {
    Statement read(db,
                   "SELECT id, text, author, status, submitted_at, coalesce(decided_at, 0) "
                   "FROM jokes WHERE id = ?1");
    std::vector<StoredJoke> jokes;
    for (const Hit& hit : hits) {
        read.Reset();
        read.Bind(1, hit.id);
        if (!read.Step()) continue;
        jokes.push_back({read.Int(0),
                         read.Text(1),
                         read.Text(2),
                         JokeStatus::Approved,
                         read.Int(4),
                         read.Int(5),
                         {}});
    }
    ReadSqliteCategories(db, jokes);
    return jokes;
}

// A read transaction: every statement of a page sees one state.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db) : db_(db) { Execute(db_, "BEGIN", "begin"); }
    ~ReadTransaction() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* db_;
};

}  // namespace

int SqliteStore::OnProgress(void* store) {
    auto* self = static_cast<SqliteStore*>(store);
    return self->interrupted_ || std::chrono::steady_clock::now() > self->queryDeadline_ ? 1 : 0;
}

JokePage SqliteStore::FindApproved(const JokeQuery& query) {
    CheckedJokeQuery checked = ValidateJokeQuery(query);
    std::lock_guard lock(mutex_);
    queryDeadline_ = std::chrono::steady_clock::now() + kQueryDeadline;
    sqlite3_progress_handler(db_, 1000, &SqliteStore::OnProgress, this);
    struct HandlerOff {
        sqlite3* db;
        ~HandlerOff() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
    } handlerOff{db_};
    ReadTransaction transaction(db_);
    std::vector<Hit> hits = checked.search.empty()         ? ListHits(db_, checked)
                            : IsGramSearch(checked.search) ? GramHits(db_, checked)
                                                           : LongerHits(db_, checked);
    JokePage page;
    if (hits.size() > checked.limit) {
        hits.resize(checked.limit);
        page.next = EncodeJokeCursor({hits.back().rank, hits.back().id}, !checked.search.empty());
    }
    page.jokes = ReadJokes(db_, hits);
    return page;
}

std::vector<Category> SqliteStore::Categories() {
    std::lock_guard lock(mutex_);
    Statement read(db_, "SELECT id, slug, name FROM categories ORDER BY id");
    std::vector<Category> categories;
    while (read.Step()) categories.push_back({read.Int(0), read.Text(1), read.Text(2)});
    return categories;
}

Category SqliteStore::AddCategory(const std::string& slug, const std::string& name) {
    std::lock_guard lock(mutex_);
    Statement insert(db_, "INSERT INTO categories (slug, name) VALUES (?1, ?2)");
    insert.Bind(1, slug).Bind(2, name);
    insert.Step();
    return {sqlite3_last_insert_rowid(db_), slug, name};
}

void SqliteStore::SetJokeCategories(int64_t jokeId, const std::vector<int64_t>& categoryIds) {
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    {
        Statement joke(db_, "SELECT 1 FROM jokes WHERE id = ?1");
        joke.Bind(1, jokeId);
        if (!joke.Step()) {
            throw StoreError(StoreErrorKind::NotFound, "no joke with id " + std::to_string(jokeId));
        }
    }
    for (int64_t id : categoryIds) {
        if (!CategoryExists(db_, id)) {
            throw StoreError(StoreErrorKind::NotFound, "no category with id " + std::to_string(id));
        }
    }
    Statement clear(db_, "DELETE FROM joke_categories WHERE joke_id = ?1");
    clear.Bind(1, jokeId);
    clear.Step();
    Statement insert(
        db_, "INSERT OR IGNORE INTO joke_categories (category_id, joke_id) VALUES (?1, ?2)");
    for (int64_t id : categoryIds) {
        insert.Reset();
        insert.Bind(1, id).Bind(2, jokeId);
        insert.Step();
    }
    transaction.Commit();
}

}  // namespace jokeserver
