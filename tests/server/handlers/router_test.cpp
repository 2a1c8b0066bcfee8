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
#include "server/text/gbk.h"

namespace jokeserver {
namespace {

// Everything the handlers said, for the test to look at.
class RecordedEvents : public HandlerEvents {
public:
    void RequestAnswered(size_t routeIndex, unsigned status, std::chrono::nanoseconds) override {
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

    std::vector<std::pair<size_t, unsigned>> requests;
    std::vector<PostResult> posts;
    std::vector<StoreErrorKind> storeErrors;

private:
    std::mutex mutex_;
};

struct Handlers {
    explicit Handlers(std::vector<NewJoke> jokesToStore = {{"一个笑话", "一个笑话", "", "", 0}})
        : services(clock, database.path().string()),
          readiness(services.readiness),
          router(services.jokes, services.submissions, clock, UpdateSettings{}, TrustedProxies{},
                 readiness, &events) {
        services.store.SeedIfEmpty(jokesToStore);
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
    Readiness& readiness;
    RecordedEvents events;
    Router router;
};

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
    unsigned status;
    const char* route;  // the name it is counted under
    const char* allow;  // the Allow header of a 405
    bool mayBlock;
};

void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

class RouteTableTest : public testing::TestWithParam<RouteCase> {};

TEST_P(RouteTableTest, SendsEachRequestToItsRoute) {
    const RouteCase& c = GetParam();
    Handlers handlers;
    Request request;
    request.method = c.method;
    request.target = c.target;
    EXPECT_EQ(Router::MayBlock(request), c.mayBlock);
    if (c.mayBlock) return;  // posts are the publish tests' business
    auto response = handlers.Ask(c.method, c.target);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(HeaderOf(*response, "Allow"), c.allow);
    ASSERT_EQ(handlers.events.requests.size(), 1u);
    auto [routeIndex, status] = handlers.events.requests[0];
    EXPECT_EQ(status, c.status);
    auto names = Router::RouteNames();
    ASSERT_LT(routeIndex, names.size());
    EXPECT_EQ(names[routeIndex], c.route);
}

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
        RouteCase{"malformed_target", "GET", "*", 400, "none", "", false}),
    testsupport::RowName());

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
        Handlers handlers(c.jokes ? std::vector<NewJoke>{{"笑话", "笑话", "", "", 0}}
                                  : std::vector<NewJoke>{});
        handlers.readiness.storeReachable = c.storeReachable;
        handlers.readiness.draining = c.draining;
        auto ready = handlers.Ask("GET", "/readyz");
        EXPECT_EQ(ready->status, c.status) << c.name;
        EXPECT_EQ(*ready->body, c.body) << c.name;
        EXPECT_EQ(HeaderOf(*ready, "Retry-After"), c.status == 503 ? "5" : "") << c.name;
        // Health is the process alone: the same answer in every case.
        auto health = handlers.Ask("GET", "/healthz");
        EXPECT_EQ(health->status, 200u) << c.name;
        EXPECT_EQ(*health->body, "ok\n") << c.name;
    }
}

// The program shows any answer as the joke: without jokes it reads a Chinese sentence.
TEST(JokeRoutes, WithoutJokesAnswer503WithAGbkSentence) {
    Handlers handlers(std::vector<NewJoke>{});
    for (const char* target : {"/Soft_Joke_Random.asp", "/Soft_Joke_New.asp"}) {
        auto response = handlers.Ask("GET", target);
        EXPECT_EQ(response->status, 503u) << target;
        EXPECT_EQ(HeaderOf(*response, "Content-Type"), "text/plain; charset=GBK") << target;
        EXPECT_EQ(DecodeGbk(*response->body), "笑话服务暂时不可用，请稍后再试。") << target;
    }
}

}  // namespace
}  // namespace jokeserver
