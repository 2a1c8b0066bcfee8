// The real jokeserver binary on a PostgreSQL server of the test's own:
// moderation from the command line, the hot path, and the database going
// away under load.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "ChildProcess.h"
#include "HttpTestClient.h"
#include "JokeserverProcess.h"
#include "PostgresDatabaseTest.h"
#include "PublishClient.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "server/store/postgres_connection.h"
#include "server/store/postgres_store.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kRandom = "/Soft_Joke_Random.asp?p=x&t=1";
constexpr const char* kDaily = "/Soft_Joke_New.asp?p=x&t=1";
// Between requests that poll the service.
constexpr auto kPace = 5ms;

// Each test gets a database from the base class and runs the built program against it. stopped_
// has to follow every Stop and Start of the database server, so that it is right even when a test
// ends early.
class PostgresService : public testsupport::PostgresDatabaseTest {
protected:
    // Starts the server on the database and returns its port (0 when it did not start).
    uint16_t StartServer(std::unique_ptr<testsupport::Process>& process,
                         std::vector<std::string> extra = {}) {
        // Port 0 lets the system choose, and the port really used comes back from StartJokeserver.
        // The secret file lies in the test's own directory.
        std::vector<std::string> args = {"--db",          postgres_->Uri(database_),
                                         "--port",        "0",
                                         "--secret-file", (dir_.Path() / "secret").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return testsupport::StartJokeserver(process, JOKESERVER_BINARY, args, dir_.Path());
    }

    // Runs a moderation command to its end.
    std::pair<int, std::string> Moderate(std::vector<std::string> args) {
        testsupport::Process command(JOKESERVER_BINARY, args, dir_.Path());
        // The output is read only after the process has ended, so it is complete. Both streams are
        // joined, which lets the callers search for a message without knowing where it was
        // written.
        int code = command.Wait();
        return {code, command.Stdout() + command.Stderr()};
    }

    testsupport::TempDir dir_;
};

TEST_F(PostgresService, ModerationFromTheCommandLineShowsWithinASecond) {
    std::unique_ptr<testsupport::Process> server;
    uint16_t port = StartServer(server);
    ASSERT_NE(port, 0) << server->StderrSoFar();
    auto form = testsupport::OpenPublishForm(port);
    ASSERT_TRUE(form);
    auto posted = testsupport::PostJoke(port, *form, "数据库里的新笑话", "访客");
    ASSERT_TRUE(posted && posted->status == 200) << (posted ? posted->body : "no answer");

    // The key=value form of the connection string works as well as the URI.
    auto [code, listing] = Moderate({"pending", "--db", postgres_->KeyValue(database_)});
    ASSERT_EQ(code, 0) << listing;
    std::smatch match;
    // The listing shows the id and author on one line and the joke's text on a line of its own,
    // indented by four spaces. The id found here drives the commands below.
    ASSERT_TRUE(std::regex_search(listing, match, std::regex("#(\\d+) .*访客")) &&
                listing.find("    数据库里的新笑话") != std::string::npos)
        << listing;
    std::string id = match[1];

    ASSERT_EQ(Moderate({"approve", id, "--db", postgres_->Uri(database_)}),
              std::make_pair(0, "approved joke " + id + "\n"));
    // Requests a few milliseconds apart: enough to see the change within a
    // round of ~70 jokes, without keeping a core busy.
    auto approvedAt = Clock::now();
    // Ends at the first answer with the approved joke or after 10 s, so a joke that never appears
    // fails the test and does not hang it.
    bool served = false;
    while (!served && Clock::now() - approvedAt < 10s) {
        auto reply = testsupport::Get(port, kRandom);
        served = reply && reply->Header("x-joke-id") == id;
        if (!served) std::this_thread::sleep_for(kPace);
    }
    auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - approvedAt);
    ASSERT_TRUE(served);
    std::cout << "approval served after " << latency.count() << " ms\n";
    // Leaves room above the expected time: up to 1 s until the next poll, then a round of about 70
    // jokes at 5 ms each, some 350 ms plus the requests themselves.
    EXPECT_LT(latency, 2500ms) << "polled once a second";

    ASSERT_EQ(Moderate({"reject", id, "--db", postgres_->Uri(database_)}).first, 0);
    auto rejectedAt = Clock::now();
    int sinceGone = 0;  // answers in a row without it: a round holds all ~70 jokes
    // 200 answers at 5 ms apart take at least a second, well within the 10 s allowed.
    while (sinceGone < 200 && Clock::now() - rejectedAt < 10s) {
        auto reply = testsupport::Get(port, kRandom);
        // A request without an answer also sets the count back to 0, so silence never passes for
        // the joke being gone. 200 in a row span more than two rounds of about 70, enough to
        // contain a complete one.
        sinceGone = reply && reply->Header("x-joke-id") != id ? sinceGone + 1 : 0;
        std::this_thread::sleep_for(kPace);
    }
    EXPECT_EQ(sinceGone, 200) << "a rejected joke leaves the rotation";
    // An id that does not exist makes the command fail with exit code 1.
    EXPECT_EQ(Moderate({"approve", "999999", "--db", postgres_->Uri(database_)}).first, 1);
}

// What a moderation command must leave alone: the tables and the schema version.
std::string SchemaSnapshot(testsupport::PostgresTestServer& postgres, const std::string& database) {
    // to_regclass gives null for a missing table where a direct query would fail, so the version
    // is asked for only when the table exists. A database without any tables gives an empty list,
    // a space and "-".
    return postgres.Query(database,
                          "SELECT coalesce(string_agg(table_name, ',' ORDER BY table_name), '') "
                          "FROM information_schema.tables WHERE table_schema = 'public'") +
           " " +
           (postgres.Query(database, "SELECT to_regclass('schema_version') IS NULL") == "t"
                ? "-"
                : postgres.Query(database, "SELECT max(version) FROM schema_version"));
}

TEST_F(PostgresService, ModerationNeverCreatesOrMigratesTheSchema) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*prepare)(testsupport::PostgresTestServer& postgres, const std::string& database);
        const char* message;
    };
    const Case cases[] = {
        {"no schema", [](auto&, auto&) {}, "no jokeserver schema"},
        {"older schema",
         [](auto& postgres, auto& database) {
             { PostgresStore store(postgres.Uri(database)); }
             // Opening the store in its own block has created the current schema. Removing a table
             // and setting the version back makes it look old, and a command that migrated it
             // would bring back the table and raise the version, which the snapshot would show.
             postgres.Query(database, "DROP TABLE recent_posts");
             postgres.Query(database, "UPDATE schema_version SET version = 1");
         },
         "older than"},
        {"newer schema",
         [](auto& postgres, auto& database) {
             { PostgresStore store(postgres.Uri(database)); }
             // A version far above the program's own stands for a database already used by a later
             // release.
             postgres.Query(database, "UPDATE schema_version SET version = 999");
         },
         "is newer than"},
    };
    for (const Case& c : cases) {
        // A new database for each case, so nothing prepared for one is left for the next.
        std::string target = postgres_->CreateDatabase();
        c.prepare(*postgres_, target);
        // Taken after the preparation and before the first command. All three commands are
        // compared with this one state.
        std::string before = SchemaSnapshot(*postgres_, target);
        for (std::vector<std::string> command :
             {std::vector<std::string>{"pending"}, std::vector<std::string>{"approve", "1"},
              std::vector<std::string>{"reject", "1"}}) {
            // pending only reads, yet it has to refuse these databases just as approve and reject
            // do.
            command.insert(command.end(), {"--db", postgres_->Uri(target)});
            auto [code, output] = Moderate(command);
            EXPECT_EQ(code, 1) << c.name << ", " << command[0] << ": " << output;
            EXPECT_NE(output.find(c.message), std::string::npos)
                << c.name << ", " << command[0] << ": " << output;
            // The message has to name the database, so that a wrong --db is easy to notice.
            EXPECT_NE(output.find(target), std::string::npos)
                << c.name << ", " << command[0] << ": names the database: " << output;
            EXPECT_EQ(SchemaSnapshot(*postgres_, target), before) << c.name << ", " << command[0];
        }
    }
}

TEST_F(PostgresService, JokesAreServedWithoutAQueryPerRequest) {
    // The statistics need a module that PostgreSQL loads at its start, so a server without it
    // skips the test instead of failing it.
    if (!postgres_->HasStatementStatistics()) GTEST_SKIP() << "pg_stat_statements is missing";
    postgres_->Query(database_, "CREATE EXTENSION IF NOT EXISTS pg_stat_statements");
    std::unique_ptr<testsupport::Process> server;
    uint16_t port = StartServer(server);
    ASSERT_NE(port, 0) << server->StderrSoFar();
    // Counts the calls in this database alone and leaves out the test's own statements about the
    // statistics. coalesce turns the null sum of no rows into 0.
    const std::string statements =
        "SELECT coalesce(sum(calls), 0) FROM pg_stat_statements WHERE dbid = (SELECT oid FROM "
        "pg_database WHERE datname = current_database()) AND query NOT LIKE '%pg_stat%'";
    // Reset after the service has started, so that loading the jokes and checking the schema are
    // not counted.
    postgres_->Query(database_, "SELECT pg_stat_statements_reset()");
    auto began = Clock::now();
    int requests = 0;
    // Long enough for the once-a-second look to show, so its count is known.
    for (; Clock::now() - began < 3s; ++requests) {
        // Alternates between the two joke routes, so a query made by either of them would show.
        auto reply = testsupport::Get(port, requests % 2 ? kRandom : kDaily);
        ASSERT_TRUE(reply && reply->status == 200);
        std::this_thread::sleep_for(kPace);
    }
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
    int64_t calls = std::stoll(postgres_->Query(database_, statements));
    std::cout << requests << " joke requests in " << seconds << " s: " << calls
              << " statements on the database\n";
    // Makes the next check meaningful: with more than 100 requests, one query for each would go
    // far beyond the few statements allowed.
    EXPECT_GT(requests, 100);
    // Only the once-a-second look for moderation changes.
    EXPECT_LE(calls, seconds + 2);
}

// Every route of the JSON API on PostgreSQL, each answer checked against the
// OpenAPI description: the SQLite contract test's cases, run on this database.
TEST_F(PostgresService, JsonApiAnswersAsItsDescriptionSays) {
    // The Python script gets the server binary and the API description and passes or fails by its
    // exit code. Its output is shown when it fails.
    testsupport::Process contract(
        DEBIAN_PYTHON3,
        {API_CONTRACT_TEST, JOKESERVER_BINARY, OPENAPI_JSON, "--db", postgres_->Uri(database_),
         "--secret-file", (dir_.Path() / "secret").string()},
        dir_.Path());
    int code = contract.Wait(std::chrono::minutes(2));
    EXPECT_EQ(code, 0) << contract.Stdout() << contract.Stderr();
}

// /readyz follows the database (the server's look each second), /healthz only the process.
// A problem-details answer of 503 that tells the client when to ask again.
void ExpectUnavailableProblem(const std::optional<testsupport::HttpReply>& reply,
                              const std::string& retryAfter) {
    // A failed ASSERT here leaves only this function; the calling test goes on.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->Header("retry-after"), retryAfter);
    EXPECT_EQ(reply->Header("content-type"), "application/problem+json");
    EXPECT_NE(reply->body.find("\"status\":503"), std::string::npos) << reply->body;
}

// /api/v1/search for 猫: the API asks the store on every request.
constexpr const char* kApiSearch = "/api/v1/search?q=%E7%8C%AB";

// A search waiting on a lock another session holds is stopped at its 250 ms
// limit: busy for a moment, so ask again in a second.
TEST_F(PostgresService, ApiSearchStoppedAtItsLimitAnswers503WithRetryAfter1) {
    std::unique_ptr<testsupport::Process> server;
    uint16_t port = StartServer(server);
    ASSERT_NE(port, 0) << server->StderrSoFar();
    // Shows that the search works before the lock is taken, so the 503 below can only come from
    // the lock.
    ASSERT_EQ(testsupport::Get(port, kApiSearch)->status, 200);
    {
        // A session of its own, since the lock belongs to its transaction and lasts until that
        // ends. Each statement gets a deadline of 10 s from its own start.
        PostgresConnection holder(postgres_->Uri(database_), Clock::now() + 10s);
        holder.Run("BEGIN", {}, Clock::now() + 10s);
        // ACCESS EXCLUSIVE is the one table lock that also blocks a plain SELECT. A weaker mode
        // would let the search through.
        holder.Run("LOCK TABLE joke_grams IN ACCESS EXCLUSIVE MODE", {}, Clock::now() + 10s);
        // Started once the lock is held, so only the request itself is timed.
        auto started = Clock::now();
        auto reply = testsupport::Get(port, kApiSearch);
        EXPECT_GE(Clock::now() - started, 250ms) << "it waited for the lock until its limit";
        ExpectUnavailableProblem(reply, "1");
        holder.Run("ROLLBACK", {}, Clock::now() + 10s);
    }
    // The same service has to answer again without a restart, so the stopped statement must not
    // have spoiled its connection.
    EXPECT_EQ(testsupport::Get(port, kApiSearch)->status, 200) << "the lock gone";
}

// With the database server away, the API's list and search answer 503 and
// say to ask again in 5 s, the time a restart takes; then they answer again.
TEST_F(PostgresService, ApiWithTheDatabaseAwayAnswers503WithRetryAfter5) {
    std::unique_ptr<testsupport::Process> server;
    uint16_t port = StartServer(server);
    ASSERT_NE(port, 0) << server->StderrSoFar();
    ASSERT_EQ(testsupport::Get(port, "/api/v1/jokes")->status, 200);
    postgres_->Stop();
    stopped_ = true;
    // Nothing is polled here: the first request after the stop already has to answer 503. The
    // search comes twice to show that a later attempt gets the same answer.
    for (const char* target : {kApiSearch, "/api/v1/jokes", kApiSearch}) {
        SCOPED_TRACE(target);
        ExpectUnavailableProblem(testsupport::Get(port, target), "5");
    }
    postgres_->Start();
    stopped_ = false;
    // Tried for up to 20 s, because the service has to find its way back to the database first.
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            auto reply = testsupport::Get(port, kApiSearch);
            return reply && reply->status == 200;
        },
        20s))
        << server->StderrSoFar();
}

TEST_F(PostgresService, ReadyOnlyWhileTheDatabaseIsReachableHealthyThroughout) {
    std::unique_ptr<testsupport::Process> server;
    uint16_t port = StartServer(server);
    ASSERT_NE(port, 0) << server->StderrSoFar();
    // No answer counts as status 0, which matches no expected status and so fails the check or
    // keeps the polling going.
    auto status = [&](const char* path) {
        auto reply = testsupport::Get(port, path);
        return reply ? reply->status : 0u;
    };
    auto waitFor = [](const std::function<bool()>& condition) {
        return testsupport::WaitFor(condition, 20s);
    };
    EXPECT_EQ(status("/readyz"), 200u);
    EXPECT_EQ(status("/healthz"), 200u);

    postgres_->Stop();
    stopped_ = true;
    // Polled, because readiness changes only with the service's next look at the database.
    EXPECT_TRUE(waitFor([&] { return status("/readyz") == 503; }));
    auto reply = testsupport::Get(port, "/readyz");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Header("retry-after"), "5");
    EXPECT_EQ(reply->body, "not ready: the database is unreachable\n");
    // The process itself is fine, so its health must not follow the database: a supervisor that
    // restarted it for this would gain nothing.
    EXPECT_EQ(status("/healthz"), 200u);
    EXPECT_EQ(status(kRandom), 200u) << "the loaded jokes are served meanwhile";

    postgres_->Start();
    stopped_ = false;
    EXPECT_TRUE(waitFor([&] { return status("/readyz") == 200; })) << server->StderrSoFar();
}

TEST_F(PostgresService, DatabaseRestartUnderLoadAnswers503AndLosesNothingAcknowledged) {
    std::unique_ptr<testsupport::Process> server;
    // The post limit is raised far out of reach, as all clients post from one address and a
    // refusal for too many posts would count as unexpected.
    uint16_t port = StartServer(server, {"--post-limit", "1000000", "--threads", "2"});
    ASSERT_NE(port, 0) << server->StderrSoFar();

    // Guards acknowledged and lastUnexpected, which the client threads share. The counters are
    // atomic and need no lock.
    std::mutex mutex;
    std::vector<std::string> acknowledged;
    std::atomic<int> unavailable{0};
    std::atomic<int> unexpected{0};
    std::atomic<int> jokeFailures{0};
    std::atomic<int64_t> slowestMs{0};
    std::atomic<bool> done{false};
    std::string lastUnexpected;
    auto note = [&](Clock::time_point began) {
        int64_t ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
        int64_t seen = slowestMs.load();
        // Keeps the largest time without a lock. A failed exchange loads the stored value into
        // seen: with 30 stored and threads bringing 40 and 70, the 40 either goes in first or
        // finds 70 and gives up.
        while (ms > seen && !slowestMs.compare_exchange_weak(seen, ms)) {
        }
    };
    std::vector<std::thread> clients;
    for (int client = 0; client < 3; ++client) {
        // client is captured by value because the loop goes on changing it. Everything else is
        // shared by reference and has to outlive the threads.
        clients.emplace_back([&, client] {
            for (int n = 0; !done; ++n) {
                auto began = Clock::now();
                // A new form for every post, during the outage too, so the form page has to be
                // served without the database. A missing form counts as unexpected.
                auto form = testsupport::OpenPublishForm(port);
                if (!form) {
                    ++unexpected;
                    continue;
                }
                // The client's number and its counter make each text unique, so no post is refused
                // as a duplicate and each can be found in the listing at the end.
                std::string joke =
                    "负载中的笑话 " + std::to_string(client) + "-" + std::to_string(n);
                auto reply = testsupport::PostJoke(port, *form, joke);
                note(began);
                if (reply && reply->status == 200) {
                    std::lock_guard lock(mutex);
                    acknowledged.push_back(joke);
                } else if (reply && reply->status == 503 && !reply->Header("retry-after").empty()) {
                    // Only a 503 that says when to retry is an acceptable refusal; one without the
                    // header falls through to unexpected.
                    ++unavailable;
                } else {
                    std::lock_guard lock(mutex);
                    ++unexpected;
                    lastUnexpected = reply ? std::to_string(reply->status) + " " + reply->body
                                           : std::string("no answer");
                }
            }
        });
    }
    // Reads jokes all through the outage. These requests have no excuse: anything but 200 is a
    // failure.
    clients.emplace_back([&] {
        while (!done) {
            auto began = Clock::now();
            auto reply = testsupport::Get(port, kRandom);
            note(began);
            if (!reply || reply->status != 200) ++jokeFailures;
        }
    });
    auto acknowledgedCount = [&] {
        // The vector may be growing in another thread, so even its size is read under the lock.
        std::lock_guard lock(mutex);
        return acknowledged.size();
    };
    auto waitFor = [](const std::function<bool()>& condition) {
        return testsupport::WaitFor(condition, 20s);
    };

    // EXPECT and not ASSERT from here to the join: returning early would destroy running
    // std::thread objects, which ends the whole test program.
    EXPECT_TRUE(waitFor([&] { return acknowledgedCount() >= 20; }));
    postgres_->Stop();
    stopped_ = true;
    // Read once the database is down, so the growth by 20 awaited below shows posts stored after
    // the restart and not ones from before it.
    size_t beforeRestart = acknowledgedCount();
    // Twenty refusals prove that the clients really met the outage before the database comes back.
    EXPECT_TRUE(waitFor([&] { return unavailable >= 20; })) << "503 while the database is away";
    postgres_->Start();
    stopped_ = false;
    EXPECT_TRUE(waitFor([&] { return acknowledgedCount() >= beforeRestart + 20; }))
        << "posts work again without a restart of the service\n"
        << server->StderrSoFar();
    done = true;
    // After the join no other thread touches the results, so they are read below without the lock.
    for (std::thread& thread : clients) thread.join();

    EXPECT_TRUE(server->Running()) << server->StderrSoFar();
    EXPECT_EQ(unexpected, 0) << lastUnexpected;
    EXPECT_EQ(jokeFailures, 0) << "loaded jokes are served while the database is away";
    std::cout << acknowledged.size() << " posts acknowledged, " << unavailable
              << " answered 503 while the database was away; slowest answer " << slowestMs
              << " ms\n";

    // Asks the database through a separate process, so the jokes found are really stored and not
    // just remembered by the service.
    auto [code, listing] = Moderate({"pending", "--db", postgres_->Uri(database_)});
    ASSERT_EQ(code, 0) << listing;
    int lost = 0;
    for (const std::string& joke : acknowledged) {
        // The indent and the line break pin the match to a whole line: without the break, joke
        // "1-1" would also be found inside "1-12". Only acknowledged posts are looked for; a
        // stored post whose answer was a 503 does not count against the service.
        if (listing.find("    " + joke + "\n") == std::string::npos) ++lost;
    }
    EXPECT_EQ(lost, 0) << "acknowledged posts missing from pending";
}

}  // namespace
}  // namespace jokeserver
