// Search and list pages on 100,000 generated jokes, in an SQLite file and in a
// PostgreSQL database of its own: p50 and p99 per query shape, and the plans
// of the statements behind them.
//
//   build/bench/server/bench_search [jokes] [queries per shape]
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "PostgresTestServer.h"
#include "TempDir.h"
#include "server/store/open_store.h"
#include "server/store/postgres_search_index.h"
#include "server/store/search_index.h"
#include "server/store/store_contents.h"
#include "server/text/joke_text.h"

namespace {

using namespace jokeserver;
using Clock = std::chrono::steady_clock;

// Words of everyday jokes, the first ones most frequent (Zipf), so that
// characters and pairs come as often as in real text: 的, 我 and 说 in most
// jokes, 鹦鹉 in few.
const std::vector<std::string> kWords = {
    "我",   "的",     "了",     "你",   "说",   "是",     "他",     "不",     "在",   "一个",
    "妈妈", "老师",   "爸爸",   "今天", "什么", "为什么", "朋友",   "同事",   "老板", "学生",
    "孩子", "儿子",   "女儿",   "就",   "也",   "都",     "问",     "回家",   "上班", "手机",
    "电脑", "吃饭",   "睡觉",   "考试", "作业", "迟到",   "减肥",   "周末",   "早上", "晚上",
    "明天", "已经",   "还是",   "因为", "所以", "但是",   "后来",   "终于",   "发现", "知道",
    "觉得", "每天",   "一边",   "外卖", "快递", "超市",   "医生",   "猫",     "狗",   "鸟",
    "鱼",   "鹦鹉",   "邻居",   "奶奶", "爷爷", "弟弟",   "妹妹",   "同学",   "学校", "公司",
    "领导", "工资",   "加班",   "请假", "开会", "电梯",   "地铁",   "公交车", "下雨", "带伞",
    "闹钟", "起床",   "跑步",   "健身", "咖啡", "奶茶",   "红包",   "微信",   "视频", "游戏",
    "看书", "图书馆", "菜市场", "黄瓜", "鸡蛋", "理发",   "头发",   "镜子",   "沙发", "冰箱",
    "空调", "钢琴",   "数学",   "语文", "英语", "第一名", "六十分", "满分",   "秘诀", "梦想",
    "计划", "坚持",   "放弃",   "省钱", "花钱", "便宜",   "太贵",   "好吃",   "好玩", "好笑",
    "聪明", "糊涂",   "认真",   "客气", "准时", "马上",   "刚才",   "突然",   "原来", "其实",
    "果然", "居然",   "难怪",   "怎么", "这样", "那样",   "哪里",   "谁",     "多少", "APP",
    "WiFi", "OK",     "PPT",    "KTV"};
// The full stop fills three of the six entries, so a uniform pick ends half of the lines with it.
const std::vector<std::string> kEnds = {"。", "？", "！", "……", "。", "。"};

// Builds jokes from one seeded generator, which also serves the caller through Random(). Every
// draw moves the sequence on, so one more or one fewer anywhere changes all the jokes after it.
class JokeMaker {
public:
    explicit JokeMaker(uint64_t seed) : random_(seed) {
        std::vector<double> weights;
        // The word at index i weighs 1 / (i + 1): 我 gets 1, 的 a half, 了 a third. The weights need
        // not add up to 1, because discrete_distribution scales them itself.
        for (size_t i = 0; i < kWords.size(); ++i) weights.push_back(1.0 / double(i + 1));
        word_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
    }

    // Two to four lines of 8 to 24 characters: the size of the seed jokes.
    std::string Make() {
        std::string joke;
        int lines = std::uniform_int_distribution<int>(2, 4)(random_);
        for (int line = 0; line < lines; ++line) {
            if (line > 0) joke += "\n";
            // One line in three is speech: a speaker, a colon and an opening quote here, the
            // closing quote after the end mark.
            bool quoted = std::uniform_int_distribution<int>(0, 2)(random_) == 0;
            // The remainder folds the draw onto the first twelve words, 我 to 老师: index 25 becomes
            // 1, which is 的. The speaker can therefore be a particle as well as a person.
            if (quoted) joke += kWords[word_(random_) % 12] + "：“";
            size_t characters = std::uniform_int_distribution<size_t>(8, 24)(random_);
            // Taken after the speaker and the opening quote, so that these do not count towards
            // the length drawn for the line.
            size_t start = joke.size();
            // The length is checked before a word is added, so the last word may overshoot: with 8
            // wanted and 7 there, 图书馆 makes it 10, and a comma 11. The view is made anew each time
            // because appending can move the string's buffer.
            while (CountCharacters(std::string_view(joke).substr(start)) < characters) {
                joke += kWords[word_(random_)];
                if (std::uniform_int_distribution<int>(0, 6)(random_) == 0) joke += "，";
            }
            joke += kEnds[std::uniform_int_distribution<size_t>(0, kEnds.size() - 1)(random_)];
            if (quoted) joke += "”";
        }
        return joke;
    }
    std::mt19937_64& Random() { return random_; }

private:
    std::mt19937_64 random_;
    std::discrete_distribution<size_t> word_;
};

// The seed is fixed, so runs with the same count and the same standard library get the same jokes.
// Ids run from 1 to count without gaps, and submittedAt rises by a second with each, so the
// highest id is also the newest joke.
StoreContents GeneratedContents(size_t count) {
    JokeMaker maker(20261218);
    StoreContents contents;
    contents.categories = {{1, "school", "校园"},  {2, "family", "家庭"}, {3, "work", "职场"},
                           {4, "animals", "动物"}, {5, "cold", "冷笑话"}, {6, "life", "生活"},
                           {7, "tech", "科技"}};
    for (size_t i = 1; i <= count; ++i) {
        JokeRecord joke;
        joke.id = static_cast<int64_t>(i);
        // The number keeps every joke's duplicate key apart.
        joke.text = NormalizeJokeText(maker.Make() + "（" + std::to_string(i) + "）");
        // Taken from the normalised text, the same text that is stored, so this has to follow the
        // line above.
        joke.dedupKey = DuplicateKey(joke.text);
        // Ids 10, 20, 30 and so on are pending, which leaves 90,000 approved jokes out of 100,000.
        // The pending ones have a decidedAt of 0.
        joke.status = i % 10 == 0 ? JokeStatus::Pending : JokeStatus::Approved;
        joke.submittedAt = 1700000000 + static_cast<int64_t>(i);
        joke.decidedAt = joke.status == JokeStatus::Approved ? joke.submittedAt : 0;
        contents.jokes.push_back(std::move(joke));
        // One or two categories each; the last one (tech) in 1 % of the jokes.
        int64_t category = static_cast<int64_t>(maker.Random()() % 6) + 1;
        // The remainder gives categories 1 to 6 only; category 7 comes solely from the next line,
        // so no joke gets the same category twice.
        contents.jokeCategories.push_back({category, static_cast<int64_t>(i)});
        // Jokes 1, 101, 201 and so on: 1,000 of 100,000. Their ids end in 1, so none of them is
        // among the pending tenth and a search for approved jokes in category 7 can find them all.
        if (i % 100 == 1) contents.jokeCategories.push_back({7, static_cast<int64_t>(i)});
    }
    // The pairs were appended joke by joke; this groups them by category, with rising joke ids
    // inside each.
    std::sort(contents.jokeCategories.begin(), contents.jokeCategories.end(),
              [](const JokeCategoryRecord& a, const JokeCategoryRecord& b) {
                  return std::pair(a.categoryId, a.jokeId) < std::pair(b.categoryId, b.jokeId);
              });
    return contents;
}

// One row of the printed table. Its queries take turns, so the percentiles of a row cover frequent
// and rare texts together.
struct Shape {
    const char* name;
    std::vector<JokeQuery> queries;
    bool secondPage = false;  // time the page after the first instead
};

// The searches are grouped by the length of their text: one character, a pair, and longer texts
// made of several pairs. Some can have no hit, since 龙 and the 存 of 不存在的 occur in none of kWords;
// they time a search that comes back empty.
std::vector<Shape> Shapes() {
    auto search = [](std::vector<std::string> texts, std::optional<int64_t> category = {}) {
        std::vector<JokeQuery> queries;
        for (std::string& text : texts)
            queries.push_back({.text = std::move(text), .category = category});
        return queries;
    };
    return {
        {"list, newest first", {JokeQuery{}}},
        {"list, second page", {JokeQuery{}}, true},
        {"list, category of 1 %", {JokeQuery{.category = 7}}},
        {"1 character", search({"我", "猫", "鹉", "钢", "K", "w", "龙"})},
        {"1 character, second page", search({"我", "猫", "鹉", "钢"}), true},
        {"2 characters", search({"老师", "妈妈", "鹦鹉", "钢琴", "迟到", "ok", "龙虾"})},
        {"2 characters, category of 1 %", search({"老师", "鹦鹉", "迟到"}, 7)},
        {"3-6 characters", search({"为什么", "老师说", "一个猫", "我的妈妈", "鹦鹉说", "准时起床",
                                   "周末加班", "不存在的"})},
        {"3-6 characters, second page", search({"为什么", "我的妈妈", "一个"}), true},
        {"3+ characters of common pairs", search({"我的我", "了我的", "说：“我", "我说我"})},
        {"3-6 characters, category of 1 %", search({"为什么", "老师说", "我的我"}, 7)},
        {"32 characters",
         search({"我的妈妈说今天早上起床的时候发现闹钟已经响了很多次了但是我还是没"})},
    };
}

// Sorts its own copy, so the caller's order stays. The index is share times size, rounded down: of
// 1,000 values, p50 is the one at 500 and p99 the one at 990. The min keeps a share of 1 inside
// the range. There must be at least one value, or size() - 1 would wrap around.
double Percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    size_t index = std::min(values.size() - 1, static_cast<size_t>(share * double(values.size())));
    return values[index];
}

// Times every shape for the given number of rounds and prints one row for each. The hits column is
// the mean number of jokes returned by a timed query, that is on one page, not the total number of
// matches.
void Measure(JokeStore& store, size_t rounds) {
    std::printf("  %-34s %9s %9s %6s\n", "shape", "p50 ms", "p99 ms", "hits");
    for (const Shape& shape : Shapes()) {
        std::vector<double> times;
        size_t hits = 0;
        size_t failed = 0;
        for (size_t round = 0; round < rounds; ++round) {
            // With 1,000 rounds and seven texts, the first six run 143 times and the last 142. The
            // query is a copy, so the cursor set below does not leak into later rounds.
            JokeQuery query = shape.queries[round % shape.queries.size()];
            try {
                // Fetching the first page only supplies the cursor, so it happens before the clock
                // starts. If it fails there is nothing to continue from, and the round is left
                // out.
                if (shape.secondPage) query.after = store.FindApproved(query).next;
            } catch (const StoreError&) {
                continue;
            }
            // An empty cursor means there is no further page; the query would fetch the first page
            // again and be timed as a second one.
            if (shape.secondPage && query.after.empty()) continue;
            auto start = Clock::now();
            try {
                hits += store.FindApproved(query).jokes.size();
            } catch (const StoreError&) {
                ++failed;  // past the store's deadline; counted at the time it gave up
            }
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        // Happens when no round got as far as the timing, or when rounds is 0. Percentile and the
        // division by times.size() below both need at least one entry.
        if (times.empty()) continue;
        std::printf("  %-34s %9.2f %9.2f %6.1f", shape.name, Percentile(times, 0.5),
                    Percentile(times, 0.99), double(hits) / double(times.size()));
        if (failed > 0) std::printf("  %zu past the deadline", failed);
        std::printf("\n");
    }
}

// The statements of server/store/sqlite_find.cpp and postgres_find.cpp, for their plans.
const char* kSqlitePlans[] = {
    "SELECT id, 0 FROM jokes WHERE status = 'approved' AND id < 99999 ORDER BY id DESC LIMIT 21",
    "SELECT c.joke_id, 0 FROM joke_categories c JOIN jokes j ON j.id = c.joke_id WHERE "
    "c.category_id = 7 AND c.joke_id < 99999 AND j.status = 'approved' ORDER BY c.joke_id DESC "
    "LIMIT 21",
    "SELECT g.joke_id, g.rank FROM joke_grams g WHERE g.gram = '猫' AND (g.rank, g.joke_id) > "
    "(0, 0) AND EXISTS (SELECT 1 FROM joke_categories c WHERE c.category_id = 7 AND c.joke_id = "
    "g.joke_id) ORDER BY g.rank, g.joke_id LIMIT 21",
    "SELECT postings FROM joke_gram_counts WHERE gram = '老师'",
    "SELECT count(*) FROM (SELECT 1 FROM joke_categories WHERE category_id = 7 LIMIT 5000)",
    "SELECT g.joke_id, g.rank, CASE WHEN true AND EXISTS (SELECT 1 FROM joke_categories c WHERE "
    "c.category_id = 7 AND c.joke_id = g.joke_id) THEN (SELECT s.search_text FROM joke_search s "
    "WHERE s.joke_id = g.joke_id AND instr(s.search_text, '老师说') > 0) END FROM joke_grams g "
    "WHERE g.gram = '师说' ORDER BY g.rank, g.joke_id LIMIT 4000",
    "SELECT c.joke_id, s.search_text FROM joke_categories c JOIN joke_search s ON s.joke_id = "
    "c.joke_id WHERE c.category_id = 7 AND instr(s.search_text, '老师说') > 0",
};

// Reads the plans over a read-only connection of its own, beside the store's. EXPLAIN QUERY PLAN
// describes a statement without running it, so no timings appear here.
void PrintSqlitePlans(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (const char* sql : kSqlitePlans) {
        std::printf("  %s\n", sql);
        sqlite3_stmt* statement = nullptr;
        std::string explain = std::string("EXPLAIN QUERY PLAN ") + sql;
        if (sqlite3_prepare_v2(db, explain.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            std::printf("    %s\n", sqlite3_errmsg(db));
            // A failed prepare leaves the statement null, so there is nothing to finalize before
            // going on.
            continue;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // Column 3 of EXPLAIN QUERY PLAN is the readable description; the columns before it
            // are numbers.
            std::printf("    %s\n",
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
        }
        // Must come before the close: sqlite3_close refuses to close a connection that still has
        // statements.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}

// NeighbourBit of 我, for the filter of a longer search's postings.
const std::string kPostgresNeighbourBit = std::to_string(PostgresNeighbourBits(NeighbourBit("我")));
// In a category of at most this many jokes, a hash table of them.
const std::string kPostgresCategory =
    "CASE WHEN (SELECT count(*) FROM (SELECT 1 FROM joke_categories WHERE category_id = 7 LIMIT "
    "4096) k) < 4096 THEN g.joke_id IN (SELECT c.joke_id FROM joke_categories c WHERE "
    "c.category_id = 7) ELSE EXISTS (SELECT 1 FROM joke_categories c WHERE c.category_id = 7 AND "
    "c.joke_id = g.joke_id OFFSET 0) END";

// Put together at start-up from the two strings above, which must stay defined before it, as
// initialisation follows the order in the file. The statements for 我的我 scan the postings of its
// second pair, 的我; the before_bits test narrows them by the bit of 我, and strpos then checks the
// whole text.
const std::vector<std::string> kPostgresPlans = {
    "SELECT id, 0 FROM jokes WHERE status = 'approved' AND id < 99999 ORDER BY id DESC LIMIT 21",
    "SELECT c.joke_id, 0 FROM joke_categories c JOIN jokes j ON j.id = c.joke_id WHERE "
    "c.category_id = 7 AND c.joke_id < 99999 AND j.status = 'approved' ORDER BY c.joke_id DESC "
    "LIMIT 21",
    "SELECT g.joke_id, g.rank FROM joke_grams g WHERE g.gram = '猫' AND (g.rank, g.joke_id) > "
    "(0::bigint, 0::bigint) AND " +
        kPostgresCategory + " ORDER BY g.rank, g.joke_id LIMIT 21",
    "SELECT gram, postings FROM joke_gram_counts WHERE gram = ANY('{我的,的我}'::text[])",
    "SELECT count(*) FROM (SELECT 1 FROM joke_categories WHERE category_id = 7 LIMIT 5000) c",
    "SELECT g.joke_id, g.rank, CASE WHEN true THEN (SELECT s.search_text FROM joke_search s "
    "WHERE s.joke_id = g.joke_id AND strpos(s.search_text, '我的我') > 0) END FROM joke_grams g "
    "WHERE g.gram = '的我' AND (g.rank, g.joke_id) > (0::bigint, 0::bigint) AND g.before_bits & " +
        kPostgresNeighbourBit + "::integer <> 0 ORDER BY g.rank, g.joke_id LIMIT 336",
    "SELECT g.joke_id, g.rank, CASE WHEN true AND " + kPostgresCategory +
        " THEN (SELECT s.search_text FROM joke_search s WHERE s.joke_id = g.joke_id AND "
        "strpos(s.search_text, '我的我') > 0) END FROM joke_grams g WHERE g.gram = '的我' AND "
        "(g.rank, g.joke_id) > (0::bigint, 0::bigint) AND g.before_bits & " +
        kPostgresNeighbourBit + "::integer <> 0 ORDER BY g.rank, g.joke_id LIMIT 1344",
    "SELECT c.joke_id, (SELECT s.search_text FROM joke_search s WHERE s.joke_id = c.joke_id AND "
    "strpos(s.search_text, '老师说') > 0) FROM joke_categories c WHERE c.category_id = 7",
    "SELECT j.id, j.text, j.author, j.submitted_at, coalesce(j.decided_at, 0), "
    "coalesce((SELECT string_agg(c.category_id::text, ',' ORDER BY c.category_id) FROM "
    "joke_categories c WHERE c.joke_id = j.id), '') FROM jokes j WHERE j.id = ANY('{1,2,3,4,5,6,"
    "7,8,9,11,12,13,14,15,16,17,18,19,21,22}'::bigint[]) AND j.status = 'approved'",
};

// EXPLAIN ANALYZE really runs each statement, so unlike the SQLite plans these show actual times
// and row counts, taken before the warming pass of Measure.
void PrintPostgresPlans(const std::string& uri) {
    PGconn* connection = PQconnectdb(uri.c_str());
    for (const std::string& sql : kPostgresPlans) {
        std::printf("  %s\n", sql.c_str());
        PGresult* result = PQexec(connection, (std::string("EXPLAIN ANALYZE ") + sql).c_str());
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            std::printf("    %s\n", PQresultErrorMessage(result));
        }
        // The plan comes as one text column, a line to each row. A failed statement has no rows,
        // so after its error message the loop does nothing and the result is still cleared.
        for (int row = 0; row < PQntuples(result); ++row) {
            std::printf("    %s\n", PQgetvalue(result, row, 0));
        }
        PQclear(result);
    }
    PQfinish(connection);
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same course for both databases, with their differences in the two callbacks. The store stays
// open throughout, while printPlans looks at the same data over a second connection.
void Run(const std::string& target, const StoreContents& contents, size_t rounds,
         const std::function<void()>& afterWrite, const std::function<void()>& printPlans) {
    auto start = Clock::now();
    std::unique_ptr<JokeStore> store = OpenStore(target);
    ContentsWriteOptions options;
    options.replace = true;
    store->WriteContents(contents, options);
    std::printf("  written and indexed in %.1f s\n", Seconds(start));
    // Goes before the plans and the timings, because both depend on what it does: on PostgreSQL it
    // refreshes the statistics from which the planner chooses.
    afterWrite();
    printPlans();
    // This pass prints a table too, so each database shows two and the second is the one to read.
    // With fewer than 10 rounds the division gives 0 and only the heading appears.
    Measure(*store, rounds / 10);  // warm the caches
    Measure(*store, rounds);
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering lets each finished line through at once, even into a pipe or a file, which
    // matters in a run with long silent stretches.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    size_t count = argc > 1 ? std::stoul(argv[1]) : 100000;
    size_t rounds = argc > 2 ? std::stoul(argv[2]) : 1000;
    auto start = Clock::now();
    // Generated once and handed to both runs, so the two databases hold the same jokes and their
    // figures can be compared.
    StoreContents contents = GeneratedContents(count);
    std::printf("%zu jokes generated in %.1f s, for example:\n%s\n\n", count, Seconds(start),
                contents.jokes[0].text.c_str());

    testsupport::TempDir dir;
    std::string sqlite = (dir.Path() / "jokes.db").string();
    std::printf("SQLite (%s)\n", sqlite.c_str());
    Run(
        sqlite, contents, rounds, [] {}, [&] { PrintSqlitePlans(sqlite); });

    std::filesystem::path binaries = testsupport::PostgresTestServer::FindBinaries();
    if (binaries.empty()) {
        std::printf("\nPostgreSQL: server programs not installed, skipped\n");
        // A machine without PostgreSQL still counts as a success, since the SQLite figures are
        // already printed.
        return 0;
    }
    testsupport::PostgresTestServer postgres(binaries);
    std::string database = postgres.CreateDatabase();
    std::string uri = postgres.Uri(database);
    std::printf("\nPostgreSQL\n");
    // What autovacuum does soon after a bulk write (its insert threshold): the
    // visibility map lets the postings be read from the index alone.
    Run(
        uri, contents, rounds, [&] { postgres.Query(database, "VACUUM ANALYZE"); },
        [&] { PrintPostgresPlans(uri); });
    return 0;
}
