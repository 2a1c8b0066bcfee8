// The console through the router, with a real SQLite store: the login and its
// session cookie, the CSRF token and origin checks on every post, the headers
// of every page, and the console kept from those it is not for.
#include <gtest/gtest.h>

#include <regex>

#include "HandlerServices.h"
#include "ManualClock.h"
#include "TempDatabase.h"
#include "server/admin/memory_login_limit.h"
#include "server/admin/password_hash.h"
#include "server/handlers/router.h"
#include "server/http/url_encoding.h"

namespace jokeserver {
namespace {

constexpr const char* kPassword = "correct horse battery";

// The name goes into the pattern unescaped, so it must hold no regex metacharacters; a hyphen is
// fine. Case is ignored, the first matching header wins, and the value runs up to the CR. A header
// that is absent gives "", the same as one with an empty value.
std::string Head(const Response& response, std::string_view name) {
    std::regex field("\r\n" + std::string(name) + ": ([^\r]*)\r\n", std::regex::icase);
    std::smatch match;
    return std::regex_search(response.head, match, field) ? match[1].str() : "";
}

// A response may carry no body at all; that reads as empty text, so callers can search the result
// without a null check.
std::string Body(const Response& response) {
    return response.body ? *response.body : "";
}

// Finds the first input whose value attribute follows its name directly, one space apart and in
// double quotes. A form that puts another attribute between them yields "". The value comes back
// as written in the HTML, with no entities decoded.
std::string FieldValue(const std::string& html, const std::string& name) {
    std::smatch match;
    std::regex field("name=\"" + name + "\" value=\"([^\"]*)\"");
    return std::regex_search(html, match, field) ? match[1].str() : "";
}

// The hash is made once: Argon2id takes its time by design.
const std::string& PasswordHash() {
    // A function-local static is built on the first call and then shared, so each further Console
    // in the process reuses the same hash.
    static const std::string hash = HashPassword(kPassword);
    return hash;
}

// A login limit whose database is away: every question throws.
class UnreachableLoginLimit : public LoginLimit {
public:
    std::chrono::seconds WaitBefore(std::string_view, std::string_view, TimePoint) override {
        throw StoreError(StoreErrorKind::Unavailable, "the database is away");
    }
    void Failed(std::string_view, std::string_view, TimePoint) override {
        throw StoreError(StoreErrorKind::Unavailable, "the database is away");
    }
    void Succeeded(std::string_view, std::string_view) override {
        throw StoreError(StoreErrorKind::Unavailable, "the database is away");
    }
};

struct Console {
    // With no limit given, the console counts in its own memoryLogins. A limit passed in stays the
    // caller's, so it has to be declared before the Console and outlive it.
    explicit Console(AdminSettings settings = {}, std::vector<std::string> proxies = {},
                     LoginLimit* logins = nullptr)
        : services(clock, database.Path().string()),
          admin(services.store, services.jokes, clock, services.tokens,
                logins ? *logins : memoryLogins, Proxies(proxies), "localhost:8790",
                std::move(settings), nullptr),
          router(services.jokes, services.submissions, services.store, clock, UpdateSettings{},
                 Proxies(proxies), services.readiness, nullptr, &admin) {
        // The store is filled directly: one published joke, one moderator, one joke awaiting a
        // decision. Reload comes last, after the writes it is to pick up. The moderator's name
        // must stay the one LogIn posts.
        services.store.SeedIfEmpty({{"一个笑话", "一个笑话", "", "", 0}});
        services.store.AddModerator({"小明", PasswordHash(), 0});
        pending = services.store.AddPending({"待审的笑话", "待审的笑话", "", "192.0.2.9", 1});
        services.jokes.Reload();
    }

    // The entries must parse: the result is dereferenced at once and the error text is dropped.
    // The helper also builds the console's list of allowed networks.
    static TrustedProxies Proxies(const std::vector<std::string>& entries) {
        std::string error;
        return *TrustedProxies::Parse(entries, error);
    }

    // Fills in only what a test left empty, so a test can still choose its own peer or host. The
    // default host is the one that the accepted origin in the ForgedPost cases names.
    std::shared_ptr<const Response> Ask(Request request) {
        if (request.peerAddress.empty()) request.peerAddress = "192.0.2.1";
        if (request.host.empty()) request.host = "jokes.example";
        return router.Handle(request);
    }

    std::shared_ptr<const Response> Get(std::string target, std::string cookie = {}) {
        Request request;
        request.method = "GET";
        request.target = std::move(target);
        request.cookie = std::move(cookie);
        return Ask(request);
    }

    // Sends neither an origin nor a fetch-site value, like the no_browser_headers case, so only
    // the token and the session decide whether the post is accepted.
    std::shared_ptr<const Response> Post(std::string target, std::string body,
                                         std::string cookie = {}) {
        Request request;
        request.method = "POST";
        request.target = std::move(target);
        request.contentType = "application/x-www-form-urlencoded";
        request.body = std::move(body);
        request.cookie = std::move(cookie);
        return Ask(request);
    }

    // Logs in; returns the session cookie ("name=value"), "" when refused.
    std::string LogIn(std::string password = kPassword, std::string sessionCookie = {}) {
        // The form has to be fetched first, because its token must come back twice: in the csrf
        // field and in the jokeserver_login cookie. A session cookie, if given, is sent beside it
        // in one header, joined by "; " as a browser does.
        auto form = Get("/admin/login");
        std::string token = FieldValue(Body(*form), "csrf");
        std::string cookie = "jokeserver_login=" + token;
        if (!sessionCookie.empty()) cookie += "; " + sessionCookie;
        auto answer = Post("/admin/login",
                           "csrf=" + token + "&name=" + PercentEncode("小明") +
                               "&password=" + PercentEncode(password),
                           cookie);
        // A redirect with 303 is the mark of a successful login; any other status counts as
        // refused.
        if (answer->status != 303) return "";
        std::string set = Head(*answer, "Set-Cookie");
        // Cuts the attributes off: "name=value; Path=/" becomes "name=value", which is the form a
        // browser sends back.
        return set.substr(0, set.find(';'));
    }

    // This token belongs to the session and is not the one on the login form. It must be read
    // while the session is still logged in, since /admin/ otherwise answers with a redirect.
    std::string CsrfOf(const std::string& session) {
        return FieldValue(Body(*Get("/admin/", session)), "csrf");
    }

    // Members are built in this order whatever the initializer list says: services needs the clock
    // and the database path, admin needs services and memoryLogins, and the router takes admin's
    // address. Destruction runs in reverse, so users go before what they use. Moving a member can
    // break both.
    testsupport::ManualClock clock{testsupport::LocalTime(2026, 3, 10, 9, 0, 0)};
    testsupport::TempDatabase database;
    testsupport::HandlerServices services;
    MemoryLoginLimit memoryLogins;
    AdminConsole admin;
    Router router;
    int64_t pending = 0;
};

TEST(AdminConsole, EveryPageForbidsFramingSniffingCachingAndInlineScript) {
    Console console;
    std::string session = console.LogIn();
    // Without a session the pages behind the login redirect, and the status check below would fail
    // for the wrong reason.
    ASSERT_FALSE(session.empty());
    for (const char* page : {"/admin/login", "/admin/", "/admin/published", "/admin/history"}) {
        auto answer = console.Get(page, session);
        ASSERT_EQ(answer->status, 200u) << page;
        std::string policy = Head(*answer, "Content-Security-Policy");
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << page;
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << page;
        EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << page;
        EXPECT_EQ(Head(*answer, "X-Frame-Options"), "DENY") << page;
        EXPECT_EQ(Head(*answer, "X-Content-Type-Options"), "nosniff") << page;
        EXPECT_EQ(Head(*answer, "Referrer-Policy"), "no-referrer") << page;
        EXPECT_EQ(Head(*answer, "Cache-Control"), "no-store") << page;
        // Only a bare script tag is ruled out here; one that loads its code through a src
        // attribute does not match this text.
        EXPECT_EQ(Body(*answer).find("<script>"), std::string::npos) << page;
    }
}

TEST(AdminConsole, ALoginNeverKeepsTheSessionTheBrowserBrought) {
    Console console;
    std::string planted = console.LogIn();  // the attacker's own session
    ASSERT_FALSE(planted.empty());
    // Logs in with the right password while sending the earlier session's cookie along. The answer
    // must name a new session, and the earlier one must end too: /admin/ then redirects it with
    // 303, while the new one gets 200.
    std::string fresh = console.LogIn(kPassword, planted);
    ASSERT_FALSE(fresh.empty());
    EXPECT_NE(fresh, planted);
    EXPECT_EQ(console.Get("/admin/", planted)->status, 303u) << "the planted id logs no one in";
    EXPECT_EQ(console.Get("/admin/", fresh)->status, 200u);
}

TEST(AdminConsole, TheCookieIsHostOnlySecureAndStrictBehindATrustedTlsProxy) {
    Console console({}, {"10.0.0.1"});
    // Ask is used directly because Get and Post cannot set the forwarded fields. The peer is the
    // listed proxy, so its word that the client came over https counts. Designated initializers
    // must keep the order in which Request declares its fields.
    auto form = console.Ask({.method = "GET",
                             .target = "/admin/login",
                             .peerAddress = "10.0.0.1",
                             .forwardedFor = "192.0.2.1",
                             .forwardedProto = "https"});
    std::string token = FieldValue(Body(*form), "csrf");
    auto answer = console.Ask({.method = "POST",
                               .target = "/admin/login",
                               .contentType = "application/x-www-form-urlencoded",
                               .cookie = "jokeserver_login=" + token,
                               .body = "csrf=" + token + "&name=" + PercentEncode("小明") +
                                       "&password=" + PercentEncode(kPassword),
                               .peerAddress = "10.0.0.1",
                               .forwardedFor = "192.0.2.1",
                               .forwardedProto = "https"});
    ASSERT_EQ(answer->status, 303u) << Body(*answer);
    std::string cookie = Head(*answer, "Set-Cookie");
    // rfind with position 0 tests for a prefix. Browsers accept a __Host- cookie only with Secure,
    // with Path=/ and without Domain, so the checks that follow belong together: losing one would
    // make the browser drop the session cookie.
    EXPECT_EQ(cookie.rfind("__Host-jokeserver_session=", 0), 0u) << cookie;
    for (const char* part : {"; Path=/", "; HttpOnly", "; SameSite=Strict", "; Secure"}) {
        EXPECT_NE(cookie.find(part), std::string::npos) << cookie;
    }
    EXPECT_EQ(cookie.find("Domain"), std::string::npos);

    // The same header from anyone else is not believed.
    auto direct = console.Ask({.method = "GET",
                               .target = "/admin/login",
                               .peerAddress = "192.0.2.1",
                               .forwardedProto = "https"});
    EXPECT_EQ(Head(*direct, "Set-Cookie").find("Secure"), std::string::npos);
}

// An empty fetchSite or origin stands for a header the client did not send. Status 303 means the
// decision was taken, 403 that it was refused.
struct PostCase {
    const char* name;
    bool withToken;
    const char* fetchSite;
    const char* origin;
    unsigned status;
};

class ForgedPost : public testing::TestWithParam<PostCase> {};

TEST_P(ForgedPost, ADecisionNeedsTheSessionsTokenAndOurOrigin) {
    const PostCase& c = GetParam();
    Console console;
    std::string session = console.LogIn();
    // "0123" is merely a text that is not the session's token; the session cookie itself is valid
    // in either case.
    std::string token = c.withToken ? console.CsrfOf(session) : "0123";
    auto answer =
        console.Ask({.method = "POST",
                     .target = "/admin/decide",
                     .contentType = "application/x-www-form-urlencoded",
                     .cookie = session,
                     .body = "csrf=" + token + "&do=approve:" + std::to_string(console.pending),
                     .peerAddress = "192.0.2.1",
                     .host = "jokes.example",
                     .origin = c.origin,
                     .fetchSite = c.fetchSite});
    EXPECT_EQ(answer->status, c.status) << c.name;
    // Reads the outcome from the store, not from the answer, so that a 403 that approved the joke
    // anyway, or a 303 that did nothing, fails the test.
    bool approved =
        console.services.store.FindJoke(console.pending)->status == JokeStatus::Approved;
    EXPECT_EQ(approved, c.status == 303u) << c.name;
}

// The without_token case has the right origin, so the token alone refuses it. The three after it
// carry a valid token, so the headers must refuse them; other_origin sends no fetch-site value,
// which leaves the decision to the origin. Names become test names and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    AdminConsole, ForgedPost,
    testing::Values(PostCase{"same_origin", true, "same-origin", "http://jokes.example", 303},
                    PostCase{"no_browser_headers", true, "", "", 303},
                    PostCase{"without_token", false, "same-origin", "http://jokes.example", 403},
                    PostCase{"cross_site", true, "cross-site", "https://evil.example", 403},
                    PostCase{"other_origin", true, "", "https://evil.example", 403},
                    PostCase{"same_site_sibling", true, "same-site", "http://a.jokes.example",
                             403}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdminConsole, BulkDecisionsCategoriesAndEditsThatBreakTheRules) {
    Console console;
    JokeStore& store = console.services.store;
    int64_t second = store.AddPending({"第二个待审", "第二个待审", "", "192.0.2.9", 2});
    int64_t third = store.AddPending({"第三个待审", "第三个待审", "", "192.0.2.9", 3});
    std::string session = console.LogIn();
    // One token serves both posts below: it lasts beyond a single use.
    std::string token = console.CsrfOf(session);
    const std::string first = std::to_string(console.pending);
    // Each sel-<id> field picks a joke and each cat-<id>-<category> field gives it a category. Two
    // of the three waiting jokes are picked, hence n=2 in the redirect; the third stays pending
    // for the edit below.
    auto bulk = console.Post("/admin/decide",
                             "csrf=" + token + "&do=approve-selected&sel-" + first + "=on&sel-" +
                                 std::to_string(second) + "=on&cat-" + first + "-3=on",
                             session);
    EXPECT_EQ(Head(*bulk, "Location"), "/admin/?m=done&n=2");
    EXPECT_EQ(store.FindJoke(console.pending)->categories, std::vector<int64_t>{3});
    EXPECT_EQ(store.FindJoke(second)->status, JokeStatus::Approved);
    EXPECT_TRUE(console.services.jokes.Find(second)) << "served by this instance at once";

    // An edit is held to the rules of a post: here, GBK.
    auto edit = console.Post("/admin/decide",
                             "csrf=" + token + "&do=edit:" + std::to_string(third) + "&text-" +
                                 std::to_string(third) + "=" + PercentEncode("表情 😀"),
                             session);
    EXPECT_NE(Head(*edit, "Location").find("m=text"), std::string::npos);
    EXPECT_EQ(store.FindJoke(third)->status, JokeStatus::Pending);
    // Follows the redirect by hand, to see that the page tells the moderator the reason.
    auto shown = console.Get(Head(*edit, "Location"), session);
    EXPECT_NE(Body(*shown).find("GBK"), std::string::npos) << Body(*shown);
}

// The login limit can't count (its database is away): no password is
// checked, right or wrong, so no guess goes uncounted.
TEST(AdminConsole, ALoginTheLimitCannotCountIsRefusedWithRetryAfter) {
    UnreachableLoginLimit unreachable;
    Console console({}, {}, &unreachable);
    // The right password and a wrong one must get the same answer. The login is spelled out here
    // because LogIn would reduce a refusal to "" and hide its status and headers.
    for (const char* password : {kPassword, "a wrong guess"}) {
        auto form = console.Get("/admin/login");
        std::string token = FieldValue(Body(*form), "csrf");
        auto answer = console.Post("/admin/login",
                                   "csrf=" + token + "&name=" + PercentEncode("小明") +
                                       "&password=" + PercentEncode(password),
                                   "jokeserver_login=" + token);
        EXPECT_EQ(answer->status, 503u) << password;
        EXPECT_EQ(Head(*answer, "Retry-After"), "5") << password;
        // Head gives "" for a missing header, so this says that not even the right password was
        // given a session.
        EXPECT_EQ(Head(*answer, "Set-Cookie"), "") << password;
    }
}

TEST(AdminConsole, ALoggedOutSessionIsGoneForEveryone) {
    Console console;
    std::string session = console.LogIn();
    // Taken before the logout, since the page that shows it is closed to the session afterwards.
    std::string token = console.CsrfOf(session);
    EXPECT_EQ(console.Post("/admin/logout", "csrf=" + token, session)->status, 303u);
    EXPECT_EQ(console.Get("/admin/", session)->status, 303u) << "a stolen copy is worthless";
    // The cookie and token still belong together, but the session behind them has ended. A post is
    // refused with 403, where a page request is redirected to log in.
    EXPECT_EQ(console
                  .Post("/admin/decide",
                        "csrf=" + token + "&do=approve:" + std::to_string(console.pending), session)
                  ->status,
              403u);
}

TEST(AdminConsole, OffOrOutsideItsNetworksTheConsoleIsNotThere) {
    Console console;
    testsupport::TempDatabase database;
    testsupport::HandlerServices services(console.clock, database.Path().string());
    // Built without the last two arguments, so this router has no console to pass requests to. It
    // has its own database and borrows only the clock.
    Router off(services.jokes, services.submissions, services.store, console.clock,
               UpdateSettings{}, TrustedProxies{}, services.readiness);
    for (const char* method : {"GET", "POST", "DELETE"}) {
        Request request{.method = method, .target = "/admin/login", .peerAddress = "192.0.2.1"};
        EXPECT_EQ(off.Handle(request)->status, 404u) << method;
    }
    AdminSettings settings;
    settings.networks = Console::Proxies({"10.1.0.0/16"});
    Console limited(settings);
    EXPECT_EQ(limited.Get("/admin/login")->status, 404u);
    EXPECT_EQ(
        limited.Ask({.method = "GET", .target = "/admin/login", .peerAddress = "10.1.2.3"})->status,
        200u);
}

}  // namespace
}  // namespace jokeserver
