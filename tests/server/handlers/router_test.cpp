// The route table and the health routes, on the router itself with a real
// SQLite store: which request goes where, what may block, what gets counted.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "HandlerServices.h"
#include "ManualClock.h"
#include "RowName.h"
#include "TempDatabase.h"
#include "server/handlers/router.h"
#include "server/http/http_date.h"
#include "server/text/gbk.h"

namespace jokeserver {
namespace {

// Everything the handlers said, for the test to look at.
class RecordedEvents : public HandlerEvents {
public:
    // Keeps the route and status and drops the duration, which differs from run to run.
    void RequestAnswered(size_t routeIndex, unsigned status, std::chrono::nanoseconds) override {
        // The lock covers the writes only. The tests read the vectors directly, after Handle has
        // returned on their own thread.
        std::lock_guard lock(mutex_);
        requests.push_back({routeIndex, status});
    }
    void PostDecided(PostResult result) override {
        std::lock_guard lock(mutex_);
        posts.push_back(result);
    }
    void StoreFailed(StoreErrorKind kind) override {
        std::lock_guard lock(mutex_);
        storeErrors.push_back(kind);
    }

    // The first number is an index into Router::RouteNames, the second the HTTP status.
    std::vector<std::pair<size_t, unsigned>> requests;
    std::vector<PostResult> posts;
    std::vector<StoreErrorKind> storeErrors;

private:
    std::mutex mutex_;
};

// The order of the fields matters: services needs clock and database, readiness refers into
// services, and the router is given the address of events. With the router last, it is also
// destroyed first, while everything it points to still exists.
struct Handlers {
    // By default there is a single joke, which gets id 1; the targets ending in /1 and the random
    // routes count on it. Pass an empty vector for a server without jokes.
    explicit Handlers(std::vector<NewJoke> jokesToStore = {{"一个笑话", "一个笑话", "", "", 0}})
        : services(clock, database.Path().string()),
          readiness(services.readiness),
          router(services.jokes, services.submissions, services.store, clock, UpdateSettings{},
                 TrustedProxies{}, readiness, &events) {
        services.store.SeedIfEmpty(jokesToStore);
        // Loads the set again now that the rows are in the store.
        services.jokes.Reload();
    }

    std::shared_ptr<const Response> Ask(std::string method, std::string target) {
        Request request;
        request.method = std::move(method);
        request.target = std::move(target);
        request.peerAddress = "192.0.2.1";
        return router.Handle(request);
    }

    testsupport::ManualClock clock{testsupport::LocalTime(2024, 3, 10, 12, 0, 0)};
    testsupport::TempDatabase database;
    testsupport::HandlerServices services;
    // A reference and not a copy, so a flag a test sets here is the one the router reads.
    Readiness& readiness;
    RecordedEvents events;
    Router router;
};

// Gives an empty string for a missing header, which is what an empty allow column in the route
// table relies on.
std::string HeaderOf(const Response& response, std::string_view name) {
    std::string key = "\r\n" + std::string(name) + ": ";
    size_t at = response.head.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return response.head.substr(at, response.head.find("\r\n", at) - at);
}

struct RouteCase {
    const char* name;
    const char* method;
    const char* target;
    // Zero in the rows that may block, which include the GET requests for the list and the search.
    // The test returns before it looks at the status, so the zero is never compared.
    unsigned status;
    const char* route;  // the name it is counted under
    const char* allow;  // the Allow header of a 405
    bool mayBlock;
};

void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

class RouteTableTest : public testing::TestWithParam<RouteCase> {};

// Checks MayBlock first, then the answer, then the event that was recorded for it.
TEST_P(RouteTableTest, SendsEachRequestToItsRoute) {
    const RouteCase& c = GetParam();
    Handlers handlers;
    Request request;
    request.method = c.method;
    request.target = c.target;
    // MayBlock is static and sees only the request, so it has to decide from method and target,
    // without a store or a loaded set.
    EXPECT_EQ(Router::MayBlock(request), c.mayBlock);
    if (c.mayBlock) return;  // posts are the publish tests' business
    auto response = handlers.Ask(c.method, c.target);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(HeaderOf(*response, "Allow"), c.allow);
    // Exactly one event per request: none would lose it from the counts, two would count it twice.
    // The index below needs this entry too.
    ASSERT_EQ(handlers.events.requests.size(), 1u);
    auto [routeIndex, status] = handlers.events.requests[0];
    EXPECT_EQ(status, c.status);
    auto names = Router::RouteNames();
    // Guards the lookup that follows, since an index out of range would read past the names.
    ASSERT_LT(routeIndex, names.size());
    EXPECT_EQ(names[routeIndex], c.route);
}

// A 405 is still counted under the route its path belongs to, while an unknown path or a malformed
// target goes to "none". The .asp paths match in any case, the /api ones only as written. The path
// /api/v1/jokes is shared by api_list and api_publish, so its Allow header joins the methods of
// both. Most API paths answer OPTIONS with 204, but the publish token allows GET alone and refuses
// it.
INSTANTIATE_TEST_SUITE_P(
    Routes, RouteTableTest,
    testing::Values(
        RouteCase{"random", "GET", "/Soft_Joke_Random.asp?p=a&t=1", 200, "random", "", false},
        RouteCase{"random_any_case", "GET", "/soft_joke_random.ASP", 200, "random", "", false},
        RouteCase{"daily_head", "HEAD", "/Soft_Joke_New.asp", 200, "daily", "", false},
        RouteCase{"daily_delete", "DELETE", "/Soft_Joke_New.asp", 405, "daily", "GET, HEAD", false},
        RouteCase{"publish_form", "GET", "/Index.asp?Action=Add&v=1", 200, "publish", "", false},
        RouteCase{"publish_other_action", "GET", "/Index.asp?Action=Del", 404, "publish", "",
                  false},
        RouteCase{"publish_put", "PUT", "/Index.asp?Action=Add", 405, "publish", "GET, HEAD, POST",
                  false},
        RouteCase{"publish_post", "POST", "/Index.asp?Action=Add", 0, "publish", "", true},
        RouteCase{"publish_post_any_case", "POST", "/INDEX.asp", 0, "publish", "", true},
        RouteCase{"post_elsewhere", "POST", "/Soft_Joke_New.asp", 405, "daily", "GET, HEAD", false},
        RouteCase{"update", "GET", "/?v=x", 200, "update", "", false},
        RouteCase{"healthz", "GET", "/healthz", 200, "healthz", "", false},
        RouteCase{"readyz_head", "HEAD", "/readyz", 200, "readyz", "", false},
        RouteCase{"healthz_post", "POST", "/healthz", 405, "healthz", "GET, HEAD", false},
        RouteCase{"joke_page", "GET", "/j/1", 200, "joke_page", "", false},
        RouteCase{"today_page_head", "HEAD", "/j/today", 200, "joke_page", "", false},
        RouteCase{"today_page_post", "POST", "/j/today", 405, "joke_page", "GET, HEAD", false},
        RouteCase{"joke_qr_head", "HEAD", "/j/1/qr.svg", 200, "joke_qr", "", false},
        RouteCase{"joke_qr_png", "GET", "/j/1/qr.png", 200, "joke_qr", "", false},
        RouteCase{"unknown", "GET", "/nothing.asp", 404, "none", "", false},
        RouteCase{"malformed_target", "GET", "*", 400, "none", "", false},
        RouteCase{"api_random", "GET", "/api/v1/random", 200, "api_random", "", false},
        RouteCase{"api_random_head", "HEAD", "/api/v1/random", 200, "api_random", "", false},
        RouteCase{"api_random_preflight", "OPTIONS", "/api/v1/random", 204, "api_random",
                  "GET, HEAD, OPTIONS", false},
        RouteCase{"api_random_post", "POST", "/api/v1/random", 405, "api_random",
                  "GET, HEAD, OPTIONS", false},
        RouteCase{"api_path_other_case", "GET", "/API/v1/random", 404, "none", "", false},
        RouteCase{"api_daily", "GET", "/api/v1/daily", 200, "api_daily", "", false},
        RouteCase{"api_joke", "GET", "/api/v1/jokes/1", 200, "api_joke", "", false},
        RouteCase{"api_joke_unknown", "GET", "/api/v1/jokes/999", 404, "api_joke", "", false},
        RouteCase{"api_joke_leading_zero", "GET", "/api/v1/jokes/01", 400, "api_joke", "", false},
        RouteCase{"api_joke_overflow", "GET", "/api/v1/jokes/9223372036854775808", 400, "api_joke",
                  "", false},
        RouteCase{"api_joke_empty_id", "GET", "/api/v1/jokes/", 404, "none", "", false},
        RouteCase{"api_joke_delete", "DELETE", "/api/v1/jokes/1", 405, "api_joke",
                  "GET, HEAD, OPTIONS", false},
        RouteCase{"api_list", "GET", "/api/v1/jokes", 0, "api_list", "", true},
        RouteCase{"api_search", "GET", "/api/v1/search?q=x", 0, "api_search", "", true},
        RouteCase{"api_post", "POST", "/api/v1/jokes", 0, "api_publish", "", true},
        RouteCase{"api_list_preflight", "OPTIONS", "/api/v1/jokes", 204, "api_list",
                  "GET, HEAD, OPTIONS, POST", false},
        RouteCase{"api_categories", "GET", "/api/v1/categories", 200, "api_categories", "", false},
        RouteCase{"api_token", "GET", "/api/v1/publish-token", 200, "api_publish", "", false},
        RouteCase{"api_token_preflight", "OPTIONS", "/api/v1/publish-token", 405, "api_publish",
                  "GET", false},
        RouteCase{"api_description", "GET", "/api/v1/openapi.json", 200, "api_openapi", "", false},
        RouteCase{"api_unknown", "GET", "/api/v2/random", 404, "none", "", false}),
    testsupport::RowName());

// Each row that is not ready breaks one condition and keeps the others good, so the 503 and its
// reason can only come from that one.
TEST(Readiness, ReadyWithJokesAndAReachableDatabaseOnly) {
    struct Case {
        const char* name;
        bool storeReachable;
        bool draining;
        bool jokes;
        unsigned status;
        const char* body;
    } cases[] = {
        {"ready", true, false, true, 200, "ready\n"},
        {"database_away", false, false, true, 503, "not ready: the database is unreachable\n"},
        {"stopping", true, true, true, 503, "not ready: stopping\n"},
        {"no_jokes", true, false, false, 503, "not ready: no jokes loaded\n"},
    };
    for (const Case& c : cases) {
        // The type is spelled out on both sides because the two results of the conditional must
        // agree, and an empty vector must replace the default joke.
        Handlers handlers(c.jokes ? std::vector<NewJoke>{{"笑话", "笑话", "", "", 0}}
                                  : std::vector<NewJoke>{});
        // The flags are set by hand after construction; no database is really taken away and no
        // shutdown is started.
        handlers.readiness.storeReachable = c.storeReachable;
        handlers.readiness.draining = c.draining;
        auto ready = handlers.Ask("GET", "/readyz");
        EXPECT_EQ(ready->status, c.status) << c.name;
        EXPECT_EQ(*ready->body, c.body) << c.name;
        // A server that is not ready tells the caller to come back in 5 seconds; a ready one sends
        // no such header.
        EXPECT_EQ(HeaderOf(*ready, "Retry-After"), c.status == 503 ? "5" : "") << c.name;
        // Health is the process alone: the same answer in every case.
        auto health = handlers.Ask("GET", "/healthz");
        // Health must stay 200 even while readiness is 503, so that a lost database or an empty
        // joke set does not make the process look dead.
        EXPECT_EQ(health->status, 200u) << c.name;
        EXPECT_EQ(*health->body, "ok\n") << c.name;
    }
}

// The program shows any answer as the joke: without jokes it reads a Chinese sentence.
TEST(JokeRoutes, WithoutJokesAnswer503WithAGbkSentence) {
    // The empty vector is passed explicitly, since leaving it out would seed the default joke.
    Handlers handlers(std::vector<NewJoke>{});
    for (const char* target : {"/Soft_Joke_Random.asp", "/Soft_Joke_New.asp"}) {
        auto response = handlers.Ask("GET", target);
        EXPECT_EQ(response->status, 503u) << target;
        EXPECT_EQ(HeaderOf(*response, "Content-Type"), "text/plain; charset=GBK") << target;
        // The body is in GBK and the expected sentence is not, so the body is decoded before the
        // two are compared.
        EXPECT_EQ(DecodeGbk(*response->body), "笑话服务暂时不可用，请稍后再试。") << target;
    }
}

// The joke of the day changes at local midnight: cached until then, and no longer.
TEST(ApiCaching, DailyJokeIsCachedUntilLocalMidnight) {
    Handlers handlers;
    // The router holds a reference to this clock, so moving it after construction changes the time
    // the next request sees.
    handlers.clock.Set(testsupport::LocalTime(2024, 3, 10, 23, 59, 0));
    auto response = handlers.Ask("GET", "/api/v1/daily");
    ASSERT_EQ(response->status, 200u);
    // From 23:59:00 to midnight is 60 seconds.
    EXPECT_EQ(HeaderOf(*response, "Cache-Control"), "public, max-age=60");
    std::time_t midnight =
        std::chrono::system_clock::to_time_t(testsupport::LocalTime(2024, 3, 11, 0, 0, 0));
    // Expires names the same moment as max-age, but as a date: the start of March 11 in local
    // time, written the way HTTP wants it.
    EXPECT_EQ(HeaderOf(*response, "Expires"), HttpDate(midnight));
    // Lets a page from any origin read the answer.
    EXPECT_EQ(HeaderOf(*response, "Access-Control-Allow-Origin"), "*");
}

// A joke's answer is serialised once per approved set: the same body for every
// request, a new one after a reload.
TEST(ApiCaching, JokeIsSerialisedOncePerApprovedSet) {
    Handlers handlers;
    auto first = handlers.Ask("GET", "/api/v1/jokes/1");
    auto second = handlers.Ask("GET", "/api/v1/jokes/1");
    // With a single joke stored, the random route can only pick joke 1, and must then hand out the
    // very body the id route uses.
    auto random = handlers.Ask("GET", "/api/v1/random");
    ASSERT_EQ(first->status, 200u);
    // Comparing addresses proves the body is shared; equal text alone would also pass if it were
    // serialised each time.
    EXPECT_EQ(first->body.get(), second->body.get());
    EXPECT_EQ(first->body.get(), random->body.get());
    handlers.services.jokes.Reload();
    auto reloaded = handlers.Ask("GET", "/api/v1/jokes/1");
    // The variable first still holds the old body, so its memory cannot be reused for the new one
    // and the addresses really tell them apart.
    EXPECT_NE(reloaded->body.get(), first->body.get());
    // The joke itself has not changed, so the new body has the same bytes and the same tag, and a
    // copy cached before the reload still gets a 304.
    EXPECT_EQ(*reloaded->body, *first->body);
    EXPECT_EQ(HeaderOf(*reloaded, "ETag"), HeaderOf(*first, "ETag"));
}

TEST(ApiCaching, IfNoneMatchWithTheTagAnswers304WithoutABody) {
    Handlers handlers;
    auto full = handlers.Ask("GET", "/api/v1/jokes/1");
    // Built by hand because Ask has no parameter for If-None-Match.
    Request request;
    request.method = "GET";
    request.target = "/api/v1/jokes/1";
    request.ifNoneMatch = HeaderOf(*full, "ETag");
    auto notModified = handlers.router.Handle(request);
    EXPECT_EQ(notModified->status, 304u);
    EXPECT_EQ(HeaderOf(*notModified, "ETag"), HeaderOf(*full, "ETag"));
    // The header must be missing altogether: a length of 0 would describe the joke wrongly to a
    // cache.
    EXPECT_EQ(HeaderOf(*notModified, "Content-Length"), "");
    // There must be no body object at all, which is stricter than an empty string.
    EXPECT_FALSE(notModified->body);
}

}  // namespace
}  // namespace jokeserver
