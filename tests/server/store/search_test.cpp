// Categories and pages of approved jokes (list and search) on real databases:
// one suite run against an SQLite file and against a PostgreSQL server of the
// test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "ManualClock.h"
#include "PostgresTestServer.h"
#include "TempDatabase.h"
#include "server/jokes/joke_service.h"
#include "server/store/embedded_files.h"
#include "server/store/joke_query.h"
#include "server/store/migrations.h"
#include "server/store/open_store.h"
#include "server/store/postgres_store.h"
#include "server/store/search_index.h"
#include "server/store/seed.h"
#include "server/store/sqlite_backup.h"
#include "server/store/sqlite_store.h"
#include "server/store/store_contents.h"
#include "server/text/gbk.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Checks listing, search, categories, seeding, schema upgrades and copying of jokes against real
// databases. The parameterized fixture opens a store of its own for a test through OpenStore,
// drives jokes from pending to approved by its helpers, and reads them back with FindApproved or
// ApprovedJokes. Raw SQL beside the store inspects the index tables, or puts them into an older
// state that the next opening has to repair. The other tests cover query limits, postings and
// early-stopped pages as plain functions, and upgrades and copies on databases they make
// themselves. Tests that need PostgreSQL are skipped where its server programs are not installed.
enum class Backend { Sqlite, Postgres };

// Ids of categories a new store already holds. Other tests pin some of them: school is expected as
// 1, and a seed joke marked "school animals" as 1 and 4.
constexpr int64_t kSchool = 1;
constexpr int64_t kFamily = 2;
constexpr int64_t kAnimals = 4;

// Members are destroyed in reverse order, so store_ closes its database before temp_ goes. Keep
// store_ declared after temp_. The temporary folder is made for PostgreSQL runs too, where Target
// does not use it.
class SearchTest : public testing::TestWithParam<Backend> {
protected:
    // GTEST_SKIP returns from SetUp and the test body is then not run, so no test meets the null
    // store_. The PostgreSQL server is shared between tests, but each test creates a database in
    // it, so ids and jokes do not leak from one test to another.
    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            postgres_ = testsupport::SharedPostgres();
            if (!postgres_) GTEST_SKIP() << "PostgreSQL server programs are not installed";
            database_ = postgres_->CreateDatabase();
        }
        store_ = OpenStore(Target());
    }

    // Gives the same place for the whole life of the test, which is what lets Reopen, and steps
    // that reset store_ themselves, find the data written earlier.
    std::string Target() const {
        return GetParam() == Backend::Postgres ? postgres_->Uri(database_) : temp_.Path().string();
    }

    // The duplicate key is derived from the normalized text, not from the argument, so the row's
    // two fields agree. The fixed submission time keeps runs repeatable.
    int64_t Pending(const std::string& text) {
        NewJoke row;
        row.text = NormalizeJokeText(text);
        row.dedupKey = DuplicateKey(row.text);
        row.submittedAt = 1700000000;
        return store_->AddPending(row);
    }
    // Takes the joke through the same steps as a moderator would: stored pending, then approved,
    // then put in its categories. Without categories the last call is left out, so the joke has
    // none.
    int64_t Approved(const std::string& text, std::vector<int64_t> categories = {}) {
        int64_t id = Pending(text);
        store_->SetStatus(id, JokeStatus::Approved, 1700000100);
        if (!categories.empty()) store_->SetJokeCategories(id, categories);
        return id;
    }

    // Reads a single page and keeps its order, so tests can compare ranking as well as membership.
    // A query without a limit gets the default of JokeQuery.
    std::vector<int64_t> Ids(const JokeQuery& query) {
        std::vector<int64_t> ids;
        for (const StoredJoke& joke : store_->FindApproved(query).jokes) ids.push_back(joke.id);
        return ids;
    }
    // One page of the largest size: matches beyond kMaxPageSize would be cut off, so tests with
    // more jokes than that go through AllPages.
    std::vector<int64_t> Found(const std::string& text) {
        return Ids({.text = text, .limit = kMaxPageSize});
    }
    // Every page of the query, each of `limit`; `between` runs after each page.
    std::vector<int64_t> AllPages(JokeQuery query, const std::function<void()>& between = {}) {
        std::vector<int64_t> ids;
        // The bound turns a cursor that never ends into a test failure instead of an endless loop.
        // The tests stay well below it: the paging test reaches at most 23 + 23 + 40 = 86 jokes,
        // which is 29 pages at its smallest limit of 3.
        for (int pages = 0; pages < 100; ++pages) {
            JokePage page = store_->FindApproved(query);
            for (const StoredJoke& joke : page.jokes) ids.push_back(joke.id);
            if (page.next.empty()) return ids;
            EXPECT_EQ(page.jokes.size(), query.limit) << "only the last page is short";
            query.after = page.next;
            if (between) between();
        }
        ADD_FAILURE() << "no last page";
        return ids;
    }

    // The old store is closed before the new one is opened on the same target. Opening is what
    // runs migrations, the seed's categories and the remaking of a stale index, so tests call this
    // to stand for a restart.
    void Reopen() {
        store_.reset();
        store_ = OpenStore(Target());
    }

    // The one value a query of the database gives, read beside the store.
    std::string QueryOne(const std::string& sql) const {
        if (GetParam() == Backend::Postgres) return postgres_->Query(database_, sql);
        sqlite3* db = nullptr;
        // A second connection, apart from the store's. It is writable because tests also send
        // UPDATE and DELETE through it, and without SQLITE_OPEN_CREATE a wrong path is an error
        // rather than a new empty database.
        EXPECT_EQ(sqlite3_open_v2(temp_.Path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        std::string value;
        sqlite3_stmt* statement = nullptr;
        // Only the first statement of the string is prepared. One step is enough for a single
        // value and also carries out an UPDATE or DELETE, which gives no row and so returns an
        // empty string, as does NULL.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db);
        } else if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        // Finalizing a null statement does nothing, so this also holds after a failed prepare. It
        // must come before the close, which refuses while a statement is still open.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return value;
    }
    // The grams whose count differs from their postings, either way, and the
    // number of postings.
    std::pair<int, int> GramCountMismatchesAndPostings() const {
        const std::string counted = "SELECT gram, count(*) FROM joke_grams GROUP BY gram";
        const std::string kept = "SELECT gram, postings FROM joke_gram_counts";
        // EXCEPT is taken both ways because one way misses grams that stand in only one table. A
        // wrong count is seen twice: with 3 postings and a kept count of 2, the row with 3 is left
        // over in one direction and the row with 2 in the other, which adds 2. Zero means the
        // tables agree exactly.
        int mismatches =
            std::stoi(QueryOne("SELECT count(*) FROM (" + counted + " EXCEPT " + kept + ") d")) +
            std::stoi(QueryOne("SELECT count(*) FROM (" + kept + " EXCEPT " + counted + ") d"));
        return {mismatches, std::stoi(QueryOne("SELECT count(*) FROM joke_grams"))};
    }

    testsupport::TempDatabase temp_;
    testsupport::PostgresTestServer* postgres_ = nullptr;
    std::string database_;
    std::unique_ptr<JokeStore> store_;
};

struct MatchCase {
    const char* name;
    const char* joke;
    const char* query;
    bool found;
};

// Each case on a store of its own jokes: the joke, and one that holds nothing alike.
TEST_P(SearchTest, FindsWhatTheFoldingRuleSays) {
    // The name of a case is stored as a second line of its joke and is searched with it, so a name
    // must not contain its own query. A case that searches for "b", for example, needs a name
    // without that letter.
    const MatchCase cases[] = {
        {"one character", "我家的猫会开门。", "猫", true},
        {"two characters", "老师问：为什么迟到？", "老师", true},
        {"longer", "我家的猫每天早上五点准时叫我起床。", "五点准时", true},
        {"the whole joke", "猫", "猫", true},
        {"absent", "我家的狗会开门。", "猫", false},
        {"fullwidth letters in the joke", "我用ＡＰＰ点外卖。", "app", true},
        {"fullwidth letters in the query", "我用APP点外卖。", "ＡＰＰ", true},
        {"letter case", "He said HELLO twice.", "hello", true},
        {"fullwidth digits", "考了６０分。", "60分", true},
        {"one fullwidth character", "Ｂ计划", "b", true},
        {"spaces collapse in the joke", "hello   world", "hello world", true},
        {"spaces collapse in the query", "hello world", "hello \t world", true},
        {"U+3000 is a space", "我说：\u3000好", "我说： 好", true},
        {"a space is no gap", "hello world", "helloworld", false},
        {"two characters across a line break", "他是老\n师", "老师", false},
        {"longer across a line break", "他是好老\n师傅", "老师傅", false},
        {"a line break in the query is a space", "好 老师", "好\n老师", true},
        {"a line of its own", "第一行\n老师好\n第三行", "老师好", true},
        {"pair repeated in the query", "哈哈哈哈，笑死了", "哈哈哈", true},
        {"pair repeated, too few", "哈哈，笑死了", "哈哈哈", false},
        // Of the pairs (丁乙 and 乙丙, as rare), 丁乙 sorts first; only its second
        // place has the neighbour the search gives it.
        {"the character after the pair at its second place", "甲丁乙。丁乙丙", "丁乙丙", true},
        {"the character before the pair at its second place", "丁乙甲。丙丁乙", "丙丁乙", true},
        {"the pair beside other characters", "甲丁乙。丁乙甲", "丁乙丙", false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Ids keep growing across cases; each case looks only at its own joke,
        // made unique by a line of its own (copies that fold alike are duplicates).
        int64_t id = Approved(std::string(c.joke) + "\n" + c.name);
        std::vector<int64_t> found = Found(c.query);
        // Counting the id, rather than asking whether it is there, also catches a joke that comes
        // twice in one page.
        EXPECT_EQ(std::count(found.begin(), found.end(), id), c.found ? 1 : 0);
        // Rejecting the joke leaves the index empty for the next case. That is why the check after
        // it can ask for no results at all, not just for the absence of this id.
        store_->SetStatus(id, JokeStatus::Rejected, 1700000200);
        EXPECT_THAT(Found(c.query), IsEmpty()) << "a rejected joke is out of the index";
    }
}

TEST_P(SearchTest, FindsOnlyApprovedJokes) {
    int64_t approved = Approved("猫在睡觉");
    Pending("猫在等待");
    int64_t rejected = Approved("猫被拒绝了");
    store_->SetStatus(rejected, JokeStatus::Rejected, 1700000200);
    // The pending joke holds 猫 and 猫在 as well, so its status alone keeps it out of the first two
    // searches. The three queries are one, two and three characters long because longer texts are
    // searched another way than single grams.
    EXPECT_THAT(Found("猫"), ElementsAre(approved));
    EXPECT_THAT(Found("猫在"), ElementsAre(approved));
    EXPECT_THAT(Found("猫在睡"), ElementsAre(approved));
    // Approved again: back in the index, once.
    store_->SetStatus(rejected, JokeStatus::Approved, 1700000300);
    // Approving a joke that is approved already must not add its postings a second time; the
    // search below would then be at risk of giving it twice.
    store_->SetStatus(rejected, JokeStatus::Approved, 1700000400);
    EXPECT_THAT(Found("猫被"), ElementsAre(rejected));
}

// Jokes the text fills most of come first; equal ranks by id.
TEST_P(SearchTest, RanksByLengthPerOccurrence) {
    int64_t longOnce = Approved("这是一个很长很长的故事，最后才出现了一只猫。");
    int64_t shortOnce = Approved("一只猫。");
    int64_t longTwice = Approved("猫追着另一只猫跑了很久很久很久很久。");
    int64_t sameAsShort = Approved("两只猫");
    int64_t alone = Approved("猫");
    // Lengths per occurrence: 22, 4, 9, 3, 1.
    EXPECT_THAT(Found("猫"), ElementsAre(alone, sameAsShort, shortOnce, longTwice, longOnce));
    // The longer search ranks the same way.
    int64_t threeA = Approved("一只猫，一只猫，还有一只猫");
    int64_t oneA = Approved("院子里有一只猫");
    // 4, 13 / 3, 7, 18 and 22 characters per occurrence.
    EXPECT_THAT(Found("一只猫"), ElementsAre(shortOnce, threeA, oneA, longTwice, longOnce));
    // The rank is in thousandths of a character per occurrence, divided as integers: 13 characters
    // with 3 occurrences give 13000 / 3 = 4333. The fraction is what places this joke after the
    // 4000 of 一只猫。 instead of level with it. Smaller ranks come first.
    EXPECT_EQ(SearchRank(SearchText("一只猫，一只猫，还有一只猫"), "一只猫"), 13000 / 3);
}

// Pages of every query shape go through all results with no joke twice and
// none missed, while jokes are approved (with new ids and with old ones) in between.
TEST_P(SearchTest, PagesThroughEverythingWhileJokesAreApproved) {
    std::vector<int64_t> pending;
    std::set<int64_t> before;
    // Approved and pending jokes alternate, so the pending ones have ids between those of the
    // approved. Approving them later puts jokes in the middle of a list that is being paged, not
    // just at its newest end.
    for (int i = 0; i < 23; ++i) {
        // Gives the jokes five lengths, so they have different ranks and later approvals land
        // before and after the cursor of a search. For i = 7 the padding is 7 % 5 * 3 = 6 letters.
        std::string padding(static_cast<size_t>(i % 5) * 3, 'x');
        // Every joke made in this test must match all the shapes below, which is why each has 老师说猫
        // in its text and is in kSchool. One that matched only some shapes would be reported as
        // missed by the others.
        before.insert(Approved("老师说猫" + padding + std::to_string(i), {kSchool}));
        pending.push_back(Pending("老师说猫等待" + padding + std::to_string(i)));
    }
    struct Shape {
        const char* name;
        JokeQuery query;
    } shapes[] = {
        {"list", {.limit = 4}},
        {"list of a category", {.category = kSchool, .limit = 5}},
        {"one character", {.text = "猫", .limit = 4}},
        {"two characters", {.text = "老师", .limit = 3}},
        {"longer", {.text = "老师说", .limit = 6}},
        {"longer in a category", {.text = "老师说", .category = kSchool, .limit = 7}},
    };
    // Both counters live across the shapes: once the pending jokes are used up and 40 have been
    // added, the remaining shapes page over a store that no longer changes.
    size_t next = 0;
    int added = 0;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::vector<int64_t> ids = AllPages(shape.query, [&] {
            if (++added > 40) return;
            if (next < pending.size()) {
                store_->SetStatus(pending[next], JokeStatus::Approved, 1700000500);
                store_->SetJokeCategories(pending[next++], {kSchool});
            }
            Approved("老师说猫新来的" + std::to_string(added), {kSchool});
        });
        std::set<int64_t> unique(ids.begin(), ids.end());
        EXPECT_EQ(unique.size(), ids.size()) << "a joke came twice";
        // Only jokes approved before the paging began must appear. One approved in between may
        // fall before the cursor and be left out rightly, so it is not asked for.
        for (int64_t id : before) EXPECT_EQ(unique.count(id), 1u) << "missed " << id;
        before = unique;  // the next shape must find these too
    }
}

// The count of each gram's postings picks the gram a longer search reads and
// whether a category is the shorter list: it follows every change of the postings.
TEST_P(SearchTest, GramCountsFollowThePostings) {
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // The steps catch both ids by reference because the ids exist only after the first two have
    // run. Each step builds on the state left by the one before, so their order matters.
    int64_t a = 0;
    int64_t b = 0;
    const Step steps[] = {
        {"approved", [&] { a = Approved("老师说猫在睡觉，猫说老师好"); }},
        {"another sharing grams", [&] { b = Approved("猫说：老师说得对"); }},
        {"rejected", [&] { store_->SetStatus(a, JokeStatus::Rejected, 1700000200); }},
        {"approved again", [&] { store_->SetStatus(a, JokeStatus::Approved, 1700000300); }},
        {"approved twice", [&] { store_->SetStatus(a, JokeStatus::Approved, 1700000400); }},
        {"back to pending", [&] { store_->SetStatus(b, JokeStatus::Pending, 1700000500); }},
        {"deleted by hand, then a start",
         [&] {
             // Removes the row without the store taking part, so the index is examined only after
             // the next opening has had its chance to put it right.
             QueryOne("DELETE FROM jokes WHERE id = " + std::to_string(a));
             store_.reset();
             store_ = OpenStore(Target());
         }},
        {"copied over", [&] {
             // The store's own contents are written back over it. By now a is deleted and b is
             // pending, so the copy has no approved joke and the new index must be empty.
             StoreContents contents = store_->ReadContents();
             ContentsWriteOptions options;
             options.replace = true;
             store_->WriteContents(contents, options);
         }}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        auto [mismatches, postings] = GramCountMismatchesAndPostings();
        EXPECT_EQ(mismatches, 0);
        // Shows that the zero mismatches mean something: two empty tables would agree as well.
        // Postings must exist after every step except the last two, when no approved joke is left.
        EXPECT_EQ(postings == 0, std::string(step.name) == "deleted by hand, then a start" ||
                                     std::string(step.name) == "copied over");
    }
    EXPECT_EQ(QueryOne("SELECT count(*) FROM joke_gram_counts"), "0")
        << "no count is left of a gram no joke holds";
    Approved("老师说猫");
    EXPECT_THAT(Found("说猫"), testing::SizeIs(1));
}

// A longer search in a category reads the postings of its rarest gram in
// rank order, and when those are many times the category's jokes and have not
// filled the page after that many reads, the category's jokes: either way,
// the pages of ranking every joke of the category.
TEST_P(SearchTest, SearchesInACategoryPageAsRankingItsJokesWould) {
    constexpr int64_t kHead = kSchool;  // the shortest jokes: first in the postings
    constexpr int64_t kTail = kFamily;  // three of the longest: far fewer than the postings
    constexpr int64_t kAll = kAnimals;  // more jokes than any gram of the text has postings
    std::vector<std::pair<int64_t, std::string>> approved;
    // The padding makes the ranks grow roughly with i, and every fourth joke has the text twice,
    // which halves its rank. Joke 1 has 6 characters and ranks 6000, joke 4 has 14 characters and
    // two occurrences and ranks 7000. So rank order is not simply id order.
    for (int i = 0; i < 100; ++i) {
        std::string text = std::string(static_cast<size_t>(i), 'x') + "老师说猫";
        if (i % 4 == 0) text += "，老师说猫";
        text += std::to_string(i);
        std::vector<int64_t> categories{kAll};
        if (i < 8) categories.push_back(kHead);
        if (i >= 96 && i != 98) categories.push_back(kTail);
        approved.emplace_back(Approved(text, categories), text);
    }
    // These hold none of the searched texts. They bring kAll to 140 approved jokes, against at
    // most 100 postings for a searched gram, so reading by category is the longer way there.
    for (int i = 0; i < 40; ++i) Approved("无关的笑话" + std::to_string(i), {kAll});
    // Not approved: in the categories, never found.
    int64_t pending = Pending("老师说猫等待");
    // Jokes that are not approved keep their category rows, so a search that goes through the
    // category's jokes must leave them out by itself.
    store_->SetJokeCategories(pending, {kHead, kAll});
    int64_t rejected = Approved("老师说猫被拒", {kHead, kAll});
    store_->SetStatus(rejected, JokeStatus::Rejected, 1700000200);

    std::map<int64_t, std::set<int64_t>> members;
    for (int64_t category : {kHead, kTail, kAll}) {
        for (int64_t id : AllPages({.category = category, .limit = kMaxPageSize}))
            members[category].insert(id);
    }
    // The last text ends in the comma that only every fourth joke has after 老师说猫. It still has
    // hits in each category: jokes 0 and 4 in kHead, 96 in kTail and 25 jokes in kAll.
    for (const char* text : {"猫", "说猫", "老师说猫", "师说猫，"}) {
        for (int64_t category : {kHead, kTail, kAll}) {
            SCOPED_TRACE(std::string(text) + " in category " + std::to_string(category));
            std::vector<RankedHit> ranked;
            for (const auto& [id, joke] : approved) {
                // The expected order is worked out from the texts alone, without the index: the
                // query is folded by the same rule as the jokes, and a rank of 0 means the text
                // does not occur.
                int64_t rank = SearchRank(SearchText(joke), *SearchQueryText(text));
                if (rank > 0 && members[category].count(id)) ranked.push_back({rank, id});
            }
            // Hits sort by rank and then by id, the order the store's pages must keep. Equal ranks
            // need the id, or the cursor could not tell where a page ended.
            std::sort(ranked.begin(), ranked.end());
            std::vector<int64_t> expected;
            for (const RankedHit& hit : ranked) expected.push_back(hit.id);
            ASSERT_FALSE(expected.empty());
            // Three to a page makes the search stop and go on many times; the 100 hits of 猫 in
            // kAll take 34 pages. A cursor that lost its place in either way of reading would show
            // up as a gap or a repeat.
            EXPECT_EQ(AllPages({.text = text, .category = category, .limit = 3}), expected);
        }
    }
}

// A copy of many jokes into an empty index writes the postings in bulk (on
// PostgreSQL with their key built after them): the same search as one by one.
TEST_P(SearchTest, ACopyOfManyJokesIsIndexedAsOneByOne) {
    StoreContents contents;
    contents.categories = store_->Categories();
    for (int64_t id = 1; id <= 1500; ++id) {
        JokeRecord joke;
        joke.id = id;
        joke.text = NormalizeJokeText((id % 3 == 0 ? "老师说猫" : "同事说狗") + std::to_string(id));
        joke.dedupKey = DuplicateKey(joke.text);
        // Every fifth joke is pending and must get no postings, so the bulk writing has to look at
        // the status. Only approved jokes have a time of decision.
        joke.status = id % 5 == 0 ? JokeStatus::Pending : JokeStatus::Approved;
        joke.submittedAt = 1700000000;
        if (joke.status == JokeStatus::Approved) joke.decidedAt = 1700000000;
        contents.jokes.push_back(joke);
        // Puts jokes 3, 103, 203 and so on up to 1403 in kSchool, 15 in all.
        if (id % 100 == 3) contents.jokeCategories.push_back({kSchool, id});
    }
    ContentsWriteOptions options;
    options.replace = true;
    ASSERT_TRUE(store_->WriteContents(contents, options).written);
    EXPECT_EQ(GramCountMismatchesAndPostings().first, 0);
    // 500 of the 1500 ids are multiples of 3, and 100 of those are multiples of 15 and pending,
    // which leaves 400.
    std::vector<int64_t> found = AllPages({.text = "师说猫", .limit = kMaxPageSize});
    EXPECT_EQ(found.size(), 400u) << "every third joke, but the pending fifths";
    // In kSchool only 3 and 303 are multiples of 3 whose number begins with 3; 103 has the other
    // text. The shorter text ranks first, and a limit of 1 forces a cursor between the two.
    EXPECT_THAT(AllPages({.text = "猫3", .category = kSchool, .limit = 1}), ElementsAre(3, 303));
    if (GetParam() == Backend::Postgres) {
        // Search results do not depend on the key being there, so the catalog is asked for it
        // directly.
        EXPECT_EQ(QueryOne("SELECT count(*) FROM pg_constraint WHERE conname = 'joke_grams_pkey'"),
                  "1");
    }
    // Written one by one afterwards, counted alike.
    int64_t added = Approved("老师说猫新来的");
    store_->SetStatus(3, JokeStatus::Rejected, 1700000100);
    EXPECT_EQ(GramCountMismatchesAndPostings().first, 0);
    // Still 400: joke 3 has left the index and the newly approved one has joined it.
    EXPECT_EQ(AllPages({.text = "师说猫", .limit = kMaxPageSize}).size(), 400u);
    EXPECT_THAT(Found("猫新"), ElementsAre(added));
}

// A database made before categories holds the seed jokes without theirs (as
// the first version seeded them): a start gives them the seed's, once; what
// the operator changes afterwards stays.
TEST_P(SearchTest, SeedJokesOfADatabaseMadeBeforeCategoriesGetTheirsOnce) {
    // SeedIfEmpty takes rows without categories, unlike SeedCategorizedIfEmpty, which gives the
    // state of a database seeded before categories existed.
    ASSERT_TRUE(store_->SeedIfEmpty(SeedRows(SeedJokesText(), 1700000000)));
    int64_t own = Approved("不在种子里的笑话");
    // As the migration leaves such a database.
    QueryOne("UPDATE search_state SET seed_categorized = 0");
    Reopen();
    std::map<std::string, int64_t> ids;
    for (const Category& category : store_->Categories()) ids[category.slug] = category.id;
    // Keyed by text, since that is what a stored joke and a seed joke have in common. The ids are
    // sorted because the store returns a joke's categories by id, while the seed lists slugs in
    // its own order.
    std::map<std::string, std::vector<int64_t>> expected;
    for (const SeedJoke& seed : SeedJokes(SeedJokesText(), 0)) {
        for (const std::string& slug : seed.categorySlugs)
            expected[seed.joke.text].push_back(ids[slug]);
        std::sort(expected[seed.joke.text].begin(), expected[seed.joke.text].end());
    }
    std::vector<StoredJoke> jokes = store_->ApprovedJokes();
    // The one extra is the joke approved above. The sizes match only while all texts of the seed
    // differ, because equal ones would fall together in the map.
    ASSERT_EQ(jokes.size(), expected.size() + 1);
    for (const StoredJoke& joke : jokes) {
        if (joke.id == own) {
            EXPECT_THAT(joke.categories, IsEmpty());
        } else {
            EXPECT_EQ(joke.categories, expected[joke.text]) << joke.text;
        }
    }
    // Stands for an operator who clears a joke's categories. The second opening must not take the
    // empty set as a seed joke still waiting for them.
    store_->SetJokeCategories(jokes[0].id, {});
    Reopen();
    EXPECT_THAT(store_->ApprovedJokes()[0].categories, IsEmpty()) << "given once only";
}

// An index made under another rule of the search text (another program, or
// ICU of another Unicode version) is made again at the next start.
TEST_P(SearchTest, AnIndexOfAnotherTextRuleIsMadeAgain) {
    int64_t id = Approved("用ＡＰＰ点了一只猫");
    Approved("别的笑话");
    // As an older rule could have left it: the letters not folded, other postings.
    QueryOne("UPDATE joke_search SET search_text = '用ＡＰＰ点了一只猫' WHERE joke_id = " +
             std::to_string(id));
    QueryOne("DELETE FROM joke_grams WHERE gram IN ('pp', 'ap', 'p')");
    // A recorded rule that differs from the program's own is what makes the next opening rebuild
    // the index. The changed rows alone would go unnoticed.
    QueryOne("UPDATE search_state SET text_rule = 'an older rule'");
    EXPECT_THAT(Found("app"), IsEmpty()) << "the stale index as it was";
    Reopen();
    EXPECT_THAT(Found("app"), ElementsAre(id));
    // Crosses from the folded letters into the Chinese characters, so it needs both the restored
    // grams and the refolded text.
    EXPECT_THAT(Found("pp点了"), ElementsAre(id));
    EXPECT_EQ(QueryOne("SELECT search_text FROM joke_search WHERE joke_id = " + std::to_string(id)),
              SearchText("用ＡＰＰ点了一只猫"));
    EXPECT_EQ(QueryOne("SELECT text_rule FROM search_state"), SearchTextRule());
    auto [mismatches, postings] = GramCountMismatchesAndPostings();
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(postings, 0);
}

TEST_P(SearchTest, ListsNewestFirstAndFiltersByCategory) {
    int64_t a = Approved("甲", {kSchool});
    int64_t b = Approved("乙的猫", {kAnimals, kFamily});
    int64_t c = Approved("丙的猫", {kAnimals});
    Pending("丁的猫");
    // Newest means highest id here. The pending joke has the highest of all and is missing from
    // the list.
    EXPECT_THAT(Ids({}), ElementsAre(c, b, a));
    EXPECT_THAT(Ids({.category = kAnimals}), ElementsAre(c, b));
    EXPECT_THAT(Ids({.category = kFamily}), ElementsAre(b));
    EXPECT_THAT(Ids({.text = "猫", .category = kFamily}), ElementsAre(b));
    EXPECT_THAT(Ids({.text = "的猫", .category = kSchool}), IsEmpty());
    EXPECT_THAT(Ids({.text = "丙的猫", .category = kAnimals}), ElementsAre(c));
    EXPECT_THAT(Ids({.category = 99}), IsEmpty()) << "an unknown category has no jokes";

    // Both jokes have three characters and one 猫, so their ranks are equal and the smaller id
    // comes first. A list gives the same two the other way round.
    JokePage page = store_->FindApproved({.text = "猫"});
    ASSERT_EQ(page.jokes.size(), 2u);
    // The categories were assigned as animals, family and come back in the order of their ids.
    EXPECT_THAT(page.jokes[0].categories, ElementsAre(kFamily, kAnimals));
    EXPECT_EQ(page.jokes[0].text, "乙的猫");
    EXPECT_TRUE(page.next.empty());
}

TEST_P(SearchTest, KeepsCategoriesAndRefusesUnknownOnes) {
    std::vector<Category> categories = store_->Categories();
    ASSERT_GE(categories.size(), 5u);
    EXPECT_EQ(categories[0], (Category{1, "school", "校园"}));
    EXPECT_EQ(categories[4], (Category{5, "cold", "冷笑话"}));
    Category travel = store_->AddCategory("travel", "旅行");
    EXPECT_GT(travel.id, categories.back().id);
    // Slug and name must each be unique: the first call repeats only the slug, the second only the
    // name.
    EXPECT_THROW(store_->AddCategory("travel", "旅游"), StoreError);
    EXPECT_THROW(store_->AddCategory("trip", "旅行"), StoreError);

    int64_t joke = Pending("一个笑话");
    store_->SetJokeCategories(joke, {travel.id, kSchool});
    // Turns a call into the kind of error it throws. A call that throws nothing gives Failure, so
    // a missing refusal fails the comparisons with NotFound below.
    auto kind = [&](auto&& call) {
        try {
            call();
        } catch (const StoreError& error) {
            return error.Kind();
        }
        return StoreErrorKind::Failure;
    };
    EXPECT_EQ(kind([&] { store_->SetJokeCategories(joke + 100, {kSchool}); }),
              StoreErrorKind::NotFound);
    // A known category stands beside the unknown one to show that the assignment is refused as a
    // whole. Were kFamily stored first and kept, the check after the approval would find it.
    EXPECT_EQ(kind([&] {
                  store_->SetJokeCategories(joke, {kFamily, 999});
              }),
              StoreErrorKind::NotFound);
    // ApprovedJokes is what reads the categories back, so the joke has to be approved first. This
    // also shows that categories given to a pending joke survive the approval.
    store_->SetStatus(joke, JokeStatus::Approved, 1700000100);
    EXPECT_THAT(store_->ApprovedJokes().at(0).categories, ElementsAre(kSchool, travel.id))
        << "unchanged by the refused assignment";
    store_->SetJokeCategories(joke, {});
    EXPECT_THAT(store_->ApprovedJokes().at(0).categories, IsEmpty());
}

TEST_P(SearchTest, SeedsJokesWithTheirCategories) {
    ASSERT_TRUE(store_->SeedCategorizedIfEmpty(SeedJokes(SeedJokesText(), 1700000000)));
    std::vector<StoredJoke> jokes = store_->ApprovedJokes();
    ASSERT_FALSE(jokes.empty());
    for (const StoredJoke& joke : jokes) EXPECT_FALSE(joke.categories.empty()) << joke.text;
    // Ties the test to the seed text: it must hold a joke with 猫 in the animals category, and each
    // of its jokes needs at least one category.
    EXPECT_FALSE(Ids({.text = "猫", .category = kAnimals}).empty());
}

TEST_P(SearchTest, SeedNamingAnUnknownCategoryStoresNothing) {
    // A line with % separates jokes, and a line starting with @ names categories by slug. The
    // first joke is valid and comes before the faulty one, so an empty store afterwards proves
    // that nothing of the seed was kept.
    std::vector<SeedJoke> seed = SeedJokes("甲\n%\n@ nowhere\n乙\n", 1700000000);
    EXPECT_THROW(store_->SeedCategorizedIfEmpty(seed), StoreError);
    EXPECT_TRUE(store_->ApprovedJokes().empty());
}

// A random joke of one category keeps a round of its own.
TEST_P(SearchTest, RandomJokesOfOneCategoryComeInRoundsOfTheirOwn) {
    // A braced list is evaluated from left to right, so the ids rise in the order 猫, 狗, 鸟. The
    // lookup of 狗 further down as the second element of the set relies on that.
    std::set<int64_t> animals{Approved("猫", {kAnimals}), Approved("狗", {kAnimals, kFamily}),
                              Approved("鸟", {kAnimals})};
    Approved("家", {kFamily});
    testsupport::ManualClock clock(TimePoint(std::chrono::seconds(1700000000)));
    JokeService service(*store_, clock, 7);
    service.Reload();
    for (int round = 0; round < 3; ++round) {
        // A round is as many draws as the category has jokes. A repeat within it would leave the
        // set one short, so equality proves that each joke came exactly once.
        std::set<int64_t> seen;
        for (size_t i = 0; i < animals.size(); ++i) {
            std::shared_ptr<const ServedJoke> joke = service.NextRandom(kAnimals);
            ASSERT_TRUE(joke);
            seen.insert(joke->id);
            // The round of all jokes goes on apart.
            ASSERT_TRUE(service.NextRandom());
        }
        EXPECT_EQ(seen, animals) << "round " << round;
    }
    // A category without approved jokes gives null instead of falling back to jokes of other
    // categories.
    EXPECT_EQ(service.NextRandom(kSchool), nullptr);
    std::shared_ptr<const ServedJoke> dog = service.Find(*std::next(animals.begin()));
    ASSERT_TRUE(dog);
    EXPECT_EQ(dog->text, "狗");
    EXPECT_THAT(dog->categories, ElementsAre(kFamily, kAnimals));
    EXPECT_EQ(dog->gbk, *EncodeGbk("狗"));
    EXPECT_EQ(service.Find(9999), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Stores, SearchTest, testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::Sqlite ? "sqlite" : "postgres";
                         });

struct BoundCase {
    const char* name;
    JokeQuery query;
    bool valid;
};

class QueryBounds : public testing::TestWithParam<BoundCase> {};

TEST_P(QueryBounds, RefusesWhatIsPastThem) {
    const BoundCase& c = GetParam();
    if (c.valid) {
        EXPECT_NO_THROW(ValidateJokeQuery(c.query));
    } else {
        EXPECT_THROW(ValidateJokeQuery(c.query), BadJokeQuery);
    }
}

// Counts in repeats of the text, not in bytes: 猫 is one character but three bytes in UTF-8, which
// keeps the limits on characters and on bytes apart in the cases below.
std::string Repeated(const std::string& text, size_t times) {
    std::string result;
    for (size_t i = 0; i < times; ++i) result += text;
    return result;
}

// The byte limit counts the text as given: 6 bytes for 猫猫 and kMaxSearchBytes - 6 spaces just fit,
// and one more space is refused although the spaces fold away. The character limit counts after
// folding, where each "a   " becomes two characters, so kMaxSearchCharacters / 2 of them pass.
// Cursors are "i" and an id for lists, and "r", rank, "-" and id for searches. Neither kind is
// accepted for the other.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryBounds,
    testing::Values(
        BoundCase{"list", {}, true}, BoundCase{"page of 1", {.limit = 1}, true},
        BoundCase{"page of the most", {.limit = kMaxPageSize}, true},
        BoundCase{"page one past the most", {.limit = kMaxPageSize + 1}, false},
        BoundCase{"page of none", {.limit = 0}, false},
        BoundCase{"characters at the most", {.text = Repeated("猫", kMaxSearchCharacters)}, true},
        BoundCase{"characters one past", {.text = Repeated("猫", kMaxSearchCharacters + 1)}, false},
        BoundCase{
            "bytes at the most", {.text = std::string(kMaxSearchBytes - 6, ' ') + "猫猫"}, true},
        BoundCase{"spaces fold before counting",
                  {.text = Repeated("a   ", kMaxSearchCharacters / 2)},
                  true},
        BoundCase{"bytes one past, however it folds",
                  {.text = std::string(kMaxSearchBytes - 5, ' ') + "猫猫"},
                  false},
        BoundCase{"white space only", {.text = " \t\n"}, false},
        BoundCase{"control character", {.text = "猫\x01"}, false},
        BoundCase{"invalid UTF-8", {.text = "猫\xff"}, false},
        BoundCase{"category 0", {.category = 0}, false},
        BoundCase{"list cursor", {.after = "i12"}, true},
        BoundCase{"search cursor", {.text = "猫", .after = "r4000-12"}, true},
        BoundCase{"search cursor on a list", {.after = "r4000-12"}, false},
        BoundCase{"list cursor on a search", {.text = "猫", .after = "i12"}, false},
        BoundCase{"cursor with a sign", {.after = "i-12"}, false},
        BoundCase{"cursor with a leading zero", {.after = "i012"}, false},
        BoundCase{"cursor with more after it", {.after = "i12x"}, false},
        BoundCase{"cursor past int64", {.after = "i9223372036854775808"}, false},
        BoundCase{"cursor without id", {.text = "猫", .after = "r4000-"}, false}),
    [](const testing::TestParamInfo<BoundCase>& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in parameter names, so "category
        // 0" becomes "category_0". Names must still differ after this. The cast is needed because
        // isalnum is undefined for negative char values.
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// A longer search read off one gram's postings and stopped early gives, page
// by page, exactly the order of ranking every joke that holds the text.
// Neighbours of every place of a gram, overlapping places too, and none
// past either end of the text.
TEST(SearchPostings, KeepTheNeighboursOfEveryPlace) {
    std::map<std::string, SearchPosting> postings;
    for (const SearchPosting& posting : SearchPostings("甲乙。乙乙")) {
        postings[posting.gram] = posting;
    }
    // 乙 stands at the second, fourth and fifth places of 甲乙。乙乙. Before them come 甲, 。 and 乙; after
    // them 。, 乙 and the end of the text, which sets no bit.
    EXPECT_EQ(postings["乙"].before, NeighbourBit("甲") | NeighbourBit("。") | NeighbourBit("乙"));
    EXPECT_EQ(postings["乙"].after, NeighbourBit("。") | NeighbourBit("乙"));
    EXPECT_EQ(postings["乙乙"].before, NeighbourBit("。"));
    EXPECT_EQ(postings["乙乙"].after, 0u);
    // The same bits seen from the query: a joke that holds 甲乙。 must have 甲 before some place of
    // 乙。, so its posting has that bit. Nothing follows the gram in the query, so nothing is asked
    // of the other side.
    GramNeighbours neighbours = SearchGramNeighbours("甲乙。", "乙。");
    EXPECT_EQ(neighbours.before, NeighbourBit("甲"));
    EXPECT_EQ(neighbours.after, 0u);
}

TEST(LongerSearchPage, StopsEarlyWithTheExactOrder) {
    // The fixed seed repeats the same texts in every run with one standard library. The
    // distributions may differ between libraries, so the checks below do not depend on particular
    // texts.
    std::mt19937 random(5);
    // The pieces also form the searched texts across their joins, such as 一 followed by 只猫, and
    // runs of 哈 in which places overlap.
    const std::vector<std::string> pieces = {"哈", "哈哈", "一只猫", "只猫",
                                             "猫", "狗",   "，",     "一"};
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        std::string text;
        for (int n = std::uniform_int_distribution<int>(1, 12)(random); n > 0; --n) {
            text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
        }
        texts.push_back(text);
    }
    for (std::string searched : {"一只猫", "哈哈哈", "只猫，"}) {
        SCOPED_TRACE(searched);
        // A gram of the searched text occurs at least as often as the whole text, so its rank is
        // never the larger one. In 一只猫，只猫, 只猫 ranks 3000 and 一只猫 6000. Reading postings by the
        // gram's rank therefore gives a lower bound for all jokes still to come, which makes an
        // early stop with exact order possible.
        std::string gram = SearchCandidateGrams(searched).back();
        std::vector<RankedHit> exact;
        struct Posting {
            RankedHit gram;
            size_t text;
        };
        std::vector<Posting> postings;
        for (size_t i = 0; i < texts.size(); ++i) {
            int64_t id = static_cast<int64_t>(i) + 1;
            if (int64_t rank = SearchRank(texts[i], searched)) exact.push_back({rank, id});
            if (int64_t rank = SearchRank(texts[i], gram)) postings.push_back({{rank, id}, i});
        }
        std::sort(exact.begin(), exact.end());
        std::sort(postings.begin(), postings.end(),
                  [](const Posting& a, const Posting& b) { return a.gram < b.gram; });
        // Guards against a test that proves little: more than 30 hits at 7 to a page mean at least
        // five pages.
        ASSERT_GT(exact.size(), 30u);
        std::vector<RankedHit> paged;
        std::optional<RankedHit> after;
        size_t read = 0;
        while (true) {
            LongerSearchPage page(searched, after, 7);
            for (const Posting& posting : postings) {
                // Texts without the searched text are passed over uncounted, so read can be
                // compared with the number of true hits.
                if (texts[posting.text].find(searched) == std::string::npos) continue;
                ++read;
                // A false answer means that no later posting can change this page. The loop for
                // the next page starts again at the first posting, with the cursor telling the
                // page what to leave out.
                if (!page.Offer(posting.gram.id, posting.gram.rank, texts[posting.text])) break;
            }
            paged.insert(paged.end(), page.Hits().begin(), page.Hits().end());
            // A short page is the last. If the hits divide evenly by 7, one empty page follows,
            // and leaving here keeps back() from being called on it.
            if (page.Hits().size() < 7) break;
            after = page.Hits().back();
        }
        EXPECT_EQ(paged, exact);
        // The number of pages read, the empty one included. Without early stops each page would be
        // offered every hit, so 31 hits would cost 5 * 31 = 155 reads; fewer prove that some page
        // stopped early.
        size_t pages = exact.size() / 7 + 1;
        EXPECT_LT(read, pages * exact.size()) << "stopped early at least sometimes";
    }
}

// A database the first version made: it gets the categories and the search
// index of its approved jokes at the next start, and its jokes stay as they were.
TEST(SearchMigration, ADatabaseOfTheFirstVersionGetsCategoriesAndTheIndex) {
    testsupport::TempDatabase temp;
    SeedJoke seed = SeedJokes(SeedJokesText(), 0).at(0);
    // The upgrade can be checked on this joke only if the seed gives it categories, so a seed text
    // whose first joke has none fails here.
    ASSERT_FALSE(seed.categorySlugs.empty());
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(temp.Path().c_str(), &db), SQLITE_OK);
        std::string schema(SchemaFiles()[0].content);
        // Makes sure that the first file in the list is the schema of version 1. The user_version
        // set below claims just that, and the store goes by it when it upgrades.
        ASSERT_EQ(SchemaFiles()[0].name.substr(0, 4), "001_");
        schema +=
            "; PRAGMA user_version = 1;"
            "INSERT INTO jokes (text, dedup_key, status, submitted_at) VALUES "
            "('老猫', '老猫', 'approved', 1), ('小猫', '小猫', 'pending', 1);";
        ASSERT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        // A joke of the seed, as the first version seeded it: without categories.
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO jokes (text, dedup_key, status, submitted_at) "
                           "VALUES (?1, ?2, 'approved', 1)",
                           -1, &insert, nullptr);
        sqlite3_bind_text(insert, 1, seed.joke.text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, seed.joke.dedupKey.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
        // The statement is finalized and the connection closed within this block, so the stores
        // opened below find the file free and fully written.
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    EXPECT_THROW(SqliteStore(temp.Path().string(), OpenMode::ExistingOnly), StoreError)
        << "the moderation commands never migrate";
    SqliteStore store(temp.Path().string());
    // A fixed number: a new SQLite migration has to raise it here too.
    EXPECT_EQ(store.SchemaVersion(), 4);
    EXPECT_EQ(store.Categories().size(), 7u);
    JokePage page = store.FindApproved({.text = "老猫"});
    ASSERT_EQ(page.jokes.size(), 1u);
    EXPECT_EQ(page.jokes[0].text, "老猫");
    EXPECT_THAT(page.jokes[0].categories, IsEmpty()) << "not a joke of the seed";
    std::vector<StoredJoke> approved = store.ApprovedJokes();
    // Rows 1 and 3, the cat joke and the seed joke; row 2 is pending. The seed joke is thus the
    // second in the list.
    ASSERT_EQ(approved.size(), 2u);
    EXPECT_EQ(approved[1].text, seed.joke.text);
    EXPECT_EQ(approved[1].categories.size(), seed.categorySlugs.size())
        << "the seed joke gets the seed's categories";
    // Joke 2 was pending during the upgrade and so was not indexed by it. Approving it now must
    // add it to the new index.
    store.SetStatus(2, JokeStatus::Approved, 2);
    EXPECT_EQ(store.FindApproved({.text = "小猫"}).jokes.size(), 1u);
}

// A PostgreSQL database of the version before the postings kept their
// neighbours: its index is made again at the next start, with them.
TEST(PostgresSearchMigration, PostingsOfTheVersionBeforeGetTheirNeighbours) {
    testsupport::PostgresTestServer* postgres = testsupport::SharedPostgres();
    if (!postgres) GTEST_SKIP() << "PostgreSQL server programs are not installed";
    std::string database = postgres->CreateDatabase();
    int64_t id = 0;
    {
        // The block closes the store before the tables are changed beneath it, so that only a
        // fresh opening can bring the index up to date.
        std::unique_ptr<JokeStore> store = OpenStore(postgres->Uri(database));
        NewJoke row;
        row.text = NormalizeJokeText("甲丁乙。丁乙丙");
        row.dedupKey = DuplicateKey(row.text);
        row.submittedAt = 1700000000;
        id = store->AddPending(row);
        store->SetStatus(id, JokeStatus::Approved, 1700000100);
    }
    // As that version left it: postings without neighbours, a key without them.
    postgres->Query(database,
                    "ALTER TABLE joke_grams DROP CONSTRAINT joke_grams_pkey, "
                    "DROP COLUMN before_bits, DROP COLUMN after_bits");
    postgres->Query(database, "ALTER TABLE joke_grams ADD PRIMARY KEY (gram, rank, joke_id)");
    // The recorded version makes the next opening run the later migrations. Without it the
    // database would pass for current while the two columns are gone.
    postgres->Query(database, "UPDATE schema_version SET version = 6");
    PostgresStore store(postgres->Uri(database));
    EXPECT_EQ(store.SchemaVersion(), OrderMigrations(PostgresSchemaFiles()).back().version);
    std::vector<StoredJoke> found = store.FindApproved({.text = "丁乙丙"}).jokes;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, id);
    // The joke has one posting of 丁乙 for both its places, with 甲 and 。 before them and 。 and 丙
    // after, so neither column may be 0. An index remade without neighbours would leave them
    // empty.
    EXPECT_EQ(postgres->Query(database,
                              "SELECT count(*) FROM joke_grams WHERE gram = '丁乙' "
                              "AND before_bits <> 0 AND after_bits <> 0"),
              "1");
    EXPECT_EQ(postgres->Query(database,
                              "SELECT count(*) FROM joke_gram_counts WHERE gram = '丁乙' "
                              "AND postings = 1"),
              "1");
}

ContentsWriteOptions Replacing() {
    ContentsWriteOptions options;
    options.replace = true;
    return options;
}

// The contents of a database with categories, some of its own.
StoreContents ContentsWithCategories(const testsupport::TempDatabase& from) {
    SqliteStore store(from.Path().string());
    // The first joke becomes id 1 in school and animals, the second id 2 without categories.
    store.SeedCategorizedIfEmpty(SeedJokes("@ school animals\n老师的猫\n%\n同事\n", 1));
    store.AddCategory("travel", "旅行");
    // 8 is the category added just above, the first id after the seven a new store holds.
    store.SetJokeCategories(2, {8});
    return store.ReadContents();
}

// What a copy of those contents must hold.
void ExpectCopied(JokeStore& store, const StoreContents& contents) {
    EXPECT_EQ(store.Categories(), contents.categories);
    EXPECT_EQ(store.ReadContents().jokeCategories, contents.jokeCategories);
    std::vector<StoredJoke> jokes = store.ApprovedJokes();
    ASSERT_EQ(jokes.size(), 2u);
    EXPECT_THAT(jokes[0].categories, ElementsAre(1, 4));
    EXPECT_THAT(jokes[1].categories, ElementsAre(8));
    // A three-character search within a category, so it succeeds only if the target has built its
    // own index of the copied jokes.
    EXPECT_EQ(store.FindApproved({.text = "师的猫", .category = 4}).jokes.size(), 1u);
    // New categories get ids past the copied ones.
    EXPECT_EQ(store.AddCategory("food", "美食").id, 9);
}

// copy and backup carry the categories; the target makes its own index.
TEST(SearchContents, CopyAndBackupCarryCategories) {
    testsupport::TempDatabase from;
    StoreContents contents = ContentsWithCategories(from);
    EXPECT_THAT(
        contents.jokeCategories,
        ElementsAre(JokeCategoryRecord{1, 1}, JokeCategoryRecord{4, 1}, JokeCategoryRecord{8, 2}));
    ASSERT_EQ(contents.categories.size(), 8u);

    testsupport::TempDatabase to;
    {
        SqliteStore target(to.Path().string());
        ASSERT_TRUE(target.WriteContents(contents, Replacing()).written);
        ExpectCopied(target, contents);
    }
    std::filesystem::path backup = to.Folder() / "backup.db";
    // Taken from the source database and not from the first copy, where ExpectCopied has already
    // added a category.
    BackupSqliteDatabase(from.Path().string(), backup.string(), {});
    SqliteStore restored(backup.string());
    ExpectCopied(restored, contents);
}

TEST(PostgresSearchContents, CopyCarriesCategories) {
    testsupport::PostgresTestServer* postgres = testsupport::SharedPostgres();
    if (!postgres) GTEST_SKIP() << "PostgreSQL server programs are not installed";
    testsupport::TempDatabase from;
    StoreContents contents = ContentsWithCategories(from);
    // The contents were read from SQLite and go into PostgreSQL, so this also checks that they do
    // not depend on the kind of store.
    std::unique_ptr<JokeStore> target = OpenStore(postgres->Uri(postgres->CreateDatabase()));
    ASSERT_TRUE(target->WriteContents(contents, Replacing()).written);
    ExpectCopied(*target, contents);
}

}  // namespace
}  // namespace jokeserver
