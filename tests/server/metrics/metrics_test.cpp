// The metrics listener of a real service in this process: known requests,
// posts and refusals, then one scrape, read series by series.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <vector>

#include "HttpTestClient.h"
#include "InProcessServer.h"
#include "PublishClient.h"
#include "WaitFor.h"
#include "quillomat_version.h"
#include "server/admin/password_hash.h"
#include "server/http/url_encoding.h"
#include "server/metrics/service_metrics.h"
#include "server/store/sqlite_store.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;

// Series (name with its labels, as written) to value.
std::map<std::string, double> ParseExposition(const std::string& text) {
    // A series that appears twice keeps its last value, because the map entry is overwritten.
    std::map<std::string, double> series;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines starting with '#' are the format's help and type lines. Like blank lines, they
        // hold no sample.
        if (line.empty() || line[0] == '#') continue;
        // Searching from the right keeps a space inside a label value in the series name. It
        // relies on samples without a timestamp, which would otherwise be taken for the value.
        size_t space = line.rfind(' ');
        // A line with no number at its end makes std::stod throw, so malformed output fails the
        // test instead of being skipped.
        series[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return series;
}

ServerSettings WithMetrics(ServerSettings settings = {}) {
    settings.metricsAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, so tests can run side by side. The real port has to
    // be read from MetricsEndpoint() afterwards.
    settings.metricsPort = 0;
    return settings;
}

// GoogleTest's ASSERT macros only work in functions returning void, so this one uses EXPECT and
// returns an empty map by hand where it would otherwise dereference an empty optional.
std::map<std::string, double> Scrape(const testsupport::InProcessServer& server) {
    std::optional<Endpoint> endpoint = server.app->MetricsEndpoint();
    EXPECT_TRUE(endpoint);
    if (!endpoint) return {};
    auto reply = testsupport::Get(endpoint->port, "/metrics");
    EXPECT_TRUE(reply && reply->status == 200);
    if (!reply) return {};
    EXPECT_EQ(reply->Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    return ParseExposition(reply->body);
}

TEST(Metrics, CountWhatTheServiceAnsweredRefusedAndHolds) {
    testsupport::InProcessServer server(WithMetrics());
    const uint16_t port = server.port;
    // The exact number matters: these three requests are both the request count and the duration
    // count expected for the random route.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(testsupport::Get(port, "/Soft_Joke_Random.asp")->status, 200);
    ASSERT_EQ(testsupport::Get(port, "/Soft_Joke_New.asp")->status, 200);
    ASSERT_EQ(testsupport::Get(port, "/nothing.asp")->status, 404);
    // This is not an HTTP request line, so it belongs to no route. It is expected under
    // jokeserver_http_requests_refused_total and not among the 4xx answers of route "none".
    ASSERT_EQ(testsupport::Exchange(port, "HELLO THERE\r\n\r\n")->status, 400);
    // The metrics are not on the public port.
    ASSERT_EQ(testsupport::Get(port, "/metrics")->status, 404);

    // Opening the form is itself a 2xx answer of the publish route. Together with the one accepted
    // post it gives the 2 expected below.
    auto form = testsupport::OpenPublishForm(port);
    ASSERT_TRUE(form);
    ASSERT_EQ(testsupport::PostJoke(port, *form, "一个新笑话")->status, 200);
    // The same form and text again: the token still passes, so the refusal is for the repeated
    // joke and counts as "duplicate".
    ASSERT_EQ(testsupport::PostJoke(port, *form, "一个新笑话")->status, 409);
    // The forged value is the same in both members, so agreement between them must not be enough
    // to pass.
    ASSERT_EQ(testsupport::PostJoke(
                  port, testsupport::PublishForm{"forged", "jokeserver_csrf=forged"}, "笑话")
                  ->status,
              403);
    // With the 409 and the 403 above, this 422 makes the three 4xx answers of the publish route.
    ASSERT_EQ(testsupport::PostJoke(port, *form, std::string(2000, 'x'))->status, 422);

    auto series = Scrape(server);
    struct Expected {
        // Compared as plain text with the scraped line, so the label order has to match too: code
        // comes before route.
        const char* series;
        double value;
    } expected[] = {
        {R"(jokeserver_http_requests_total{code="2xx",route="random"})", 3},
        {R"(jokeserver_http_requests_total{code="2xx",route="daily"})", 1},
        {R"(jokeserver_http_requests_total{code="4xx",route="none"})", 2},     // /nothing, /metrics
        {R"(jokeserver_http_requests_total{code="2xx",route="publish"})", 2},  // form, thanks
        {R"(jokeserver_http_requests_total{code="4xx",route="publish"})", 3},
        {R"(jokeserver_http_request_duration_seconds_count{route="random"})", 3},
        {R"(jokeserver_http_requests_refused_total{code="400"})", 1},
        {R"(jokeserver_posts_total{result="accepted"})", 1},
        {R"(jokeserver_posts_total{result="duplicate"})", 1},
        {R"(jokeserver_posts_total{result="token"})", 1},
        {R"(jokeserver_posts_total{result="too_long"})", 1},
        {R"(jokeserver_posts_total{result="storage"})", 0},
        {R"(jokeserver_store_errors_total{kind="busy"})", 0},
        {R"(jokeserver_store_reconnects_total)", 0},
        {R"(jokeserver_jokes_pending)", 1},
        {R"(jokeserver_store_reachable)", 1},
        {R"(jokeserver_draining)", 0},
        {R"(jokeserver_build_info{store="sqlite",version=")" QUILLOMAT_VERSION R"("})", 1},
    };
    for (const Expected& e : expected) {
        // find() is used because operator[] would insert a 0 for a missing series, and the rows
        // that expect 0 would then pass without the series being there.
        auto found = series.find(e.series);
        ASSERT_NE(found, series.end()) << e.series;
        EXPECT_EQ(found->second, e.value) << e.series;
    }
    EXPECT_GT(series["jokeserver_jokes_loaded"], 0);
    // Every request's connection closes (the server may see it a moment after
    // the client); the scrape's own is on the metrics listener, not counted here.
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return Scrape(server)["jokeserver_connections_open"] == 0; }, 5s));
}

// The console's login and a decision from the first form token to the count.
TEST(Metrics, CountTheConsolesLoginsDecisionsAndTheQueuesAge) {
    ServerSettings settings = WithMetrics();
    settings.admin = true;
    testsupport::InProcessServer server(settings);
    const uint16_t port = server.port;
    {
        // Opens the running server's own database file a second time to add the moderator. The
        // block closes this store before any request is made.
        SqliteStore store(server.dbPath.string());
        store.AddModerator({"mod", HashPassword("correct horse battery"), 0});
    }
    auto form = testsupport::OpenPublishForm(port);
    ASSERT_TRUE(form);
    ASSERT_EQ(testsupport::PostJoke(port, *form, "等着审核的笑话")->status, 200);
    // Moves the server's clock without waiting, which makes the age of the pending joke exactly 90
    // seconds in the scrape below.
    server.clock.Advance(std::chrono::seconds(90));

    // Each attempt fetches a fresh login page and sends its token back twice, as the form field
    // and as the cookie. The password is percent-encoded because it contains spaces and
    // punctuation.
    auto logIn = [&](const std::string& password) {
        auto page = testsupport::Get(port, "/admin/login");
        std::smatch match;
        std::regex token("name=\"csrf\" value=\"([0-9a-f]+)\"");
        EXPECT_TRUE(page && std::regex_search(page->body, match, token));
        return testsupport::PostForm(
            port, "/admin/login",
            "csrf=" + match[1].str() + "&name=mod&password=" + PercentEncode(password),
            "jokeserver_login=" + match[1].str());
    };
    ASSERT_EQ(logIn("wrong password!")->status, 401);
    auto in = logIn("correct horse battery");
    ASSERT_EQ(in->status, 303);
    // Keeps the name=value pair up to the first ';'. The attributes after it are not part of what
    // a client sends back in its Cookie header.
    std::string session = in->Header("set-cookie").substr(0, in->Header("set-cookie").find(';'));
    auto series = Scrape(server);
    EXPECT_EQ(series[R"(jokeserver_admin_logins_total{result="ok"})"], 1);
    EXPECT_EQ(series[R"(jokeserver_admin_logins_total{result="failed"})"], 1);
    EXPECT_EQ(series[R"(jokeserver_admin_logins_total{result="limited"})"], 0);
    EXPECT_EQ(series["jokeserver_jokes_pending_age_seconds"], 90);

    auto queue = testsupport::Exchange(
        port, "GET /admin/ HTTP/1.1\r\nHost: x\r\nCookie: " + session + "\r\n\r\n");
    std::smatch match;
    // [^]* also crosses line breaks, which '.' does not. The first group is the form token, the
    // second the id of the one joke in the queue.
    ASSERT_TRUE(
        queue &&
        std::regex_search(queue->body, match,
                          std::regex("name=\"csrf\" value=\"([0-9a-f]+)\"[^]*data-id=\"(\\d+)\"")));
    auto decided = testsupport::PostForm(
        port, "/admin/decide", "csrf=" + match[1].str() + "&do=approve:" + match[2].str(), session);
    ASSERT_EQ(decided->status, 303);
    // Polled, since the pending count may come from a reading up to a second old. Each try takes a
    // new scrape.
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            auto now = Scrape(server);
            return now[R"(jokeserver_moderation_decisions_total{kind="approve"})"] == 1 &&
                   now["jokeserver_jokes_pending"] == 0;
        },
        5s));
}

TEST(Metrics, CountConnectionsRefusedAtEachCap) {
    ServerSettings settings = WithMetrics();
    settings.limits.maxConnectionsPerAddress = 1;
    testsupport::InProcessServer server(settings);
    testsupport::Connection held(server.port);
    ASSERT_TRUE(held.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Reading the answer first proves that this connection holds the address's only slot before
    // the second one is opened.
    ASSERT_TRUE(held.Read());  // served and kept open
    testsupport::Connection refused(server.port);
    // The second connection sends nothing: the server has to close it on its own because of the
    // cap.
    ASSERT_TRUE(refused.WaitForClose(5s));

    auto series = Scrape(server);
    EXPECT_EQ(series[R"(jokeserver_connections_refused_total{reason="per_client_cap"})"], 1);
    EXPECT_EQ(series[R"(jokeserver_connections_refused_total{reason="total_cap"})"], 0);
    // Only the held connection is counted, as the scrape arrives on the metrics listener.
    EXPECT_EQ(series["jokeserver_connections_open"], 1);
}

TEST(Metrics, ScrapesGetThroughWhileOneClientHoldsEveryConnectionInItsHeader) {
    testsupport::InProcessServer server(WithMetrics());
    uint16_t port = server.app->MetricsEndpoint()->port;
    // Each connection is served once (so it surely holds a slot), then sends
    // one byte of its next request and stops; a closed one is opened again.
    std::vector<std::unique_ptr<testsupport::Connection>> held(16);
    auto holdAll = [&] {
        for (auto& connection : held) {
            // A short probe: no close within 1 ms means the connection still holds its slot and is
            // left alone. Entries are null in the first round, so all 16 are opened then.
            if (connection && !connection->WaitForClose(1ms)) continue;
            connection = std::make_unique<testsupport::Connection>(port);
            ASSERT_TRUE(connection->Send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\nG"));
            // A missing answer becomes an empty reply, so it fails the comparison and is not
            // dereferenced. A failed ASSERT leaves only the lambda, not the test.
            ASSERT_EQ(connection->Read().value_or(testsupport::HttpReply{}).status, 200);
        }
    };
    // Later rounds reopen whatever the server closed in the meantime, so every scrape meets a full
    // set of held connections.
    for (int i = 0; i < 3; ++i) {
        holdAll();
        auto reply = testsupport::Get(port, "/metrics");
        ASSERT_TRUE(reply) << "scrape " << i;
        EXPECT_EQ(reply->status, 200) << "scrape " << i;
    }
}

TEST(Metrics, AFloodOfScrapesAsksTheDatabaseAtMostOnceASecond) {
    ServiceMetrics metrics("1", "sqlite");
    int reads = 0;
    ScrapeSources sources;
    // The comma operator counts the call and then yields 3.0 as the number of pending jokes.
    sources.pendingJokes = [&] { return ++reads, 3.0; };
    metrics.SetSources(sources);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        // The line breaks on both sides pin the match to a whole line, so a value such as 30 would
        // not pass for 3.
        ASSERT_NE(metrics.Scrape().find("\njokeserver_jokes_pending 3\n"), std::string::npos);
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    // One first read plus one for each full second that passed: 200 scrapes within 0.4 s allow 1
    // read, within 2.3 s they allow 3.
    EXPECT_LE(reads, 1 + std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

TEST(Metrics, OffUnlessAnAddressIsGiven) {
    testsupport::InProcessServer server;
    EXPECT_FALSE(server.app->MetricsEndpoint());
}

TEST(Metrics, ListenerAnswersOnlyMetrics) {
    testsupport::InProcessServer server(WithMetrics());
    uint16_t port = server.app->MetricsEndpoint()->port;
    EXPECT_EQ(testsupport::Get(port, "/")->status, 404);
    // The path is known here and only the method is wrong, hence 405 where an unknown path gets
    // 404.
    EXPECT_EQ(testsupport::Exchange(
                  port, "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
                  ->status,
              405);
}

}  // namespace
}  // namespace jokeserver
