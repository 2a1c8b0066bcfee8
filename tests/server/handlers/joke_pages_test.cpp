// The joke pages and QR code pictures through the router, with a real SQLite
// store: status, type and the headers a browser and a cache act on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandlerServices.h"
#include "ManualClock.h"
#include "Repeat.h"
#include "RowName.h"
#include "TempDatabase.h"
#include "server/handlers/joke_pages.h"
#include "server/handlers/router.h"
#include "server/pages/joke_page.h"

namespace jokeserver {
namespace {

// Ids in the order seeded: 1 a joke full of markup, 2 one whose code the
// program refuses to draw (stored before the rule; the page still shows it).
const std::string kMarkupJoke = "<script>alert(1)</script> & \"猫\"";

// Members are built in the order they are declared, so clock and database exist before services,
// which takes both, and services before the router, which holds its parts. Reordering the fields
// at the bottom would hand out objects that are not built yet.
struct Pages {
    Pages()
        : services(clock, database.Path().string()),
          router(services.jokes, services.submissions, services.store, clock, UpdateSettings{},
                 TrustedProxies{}, services.readiness) {
        // The second text repeats one character 600 times, which is too long for a QR code but
        // still fine for the page.
        services.store.SeedIfEmpty({{kMarkupJoke, "1", "<b>小李</b>", "", 0},
                                    {testsupport::Repeat("长", 600), "2", "", "", 0}});
        // The rows were written after services was built, so the joke set is loaded again here,
        // before the first request asks for it.
        services.jokes.Reload();
    }

    // Hands the request straight to Router::Handle, with no socket or HTTP parsing in between. The
    // peer address comes from a block reserved for documentation.
    std::shared_ptr<const Response> Ask(const std::string& target,
                                        const std::string& ifNoneMatch = {},
                                        const std::string& method = "GET") {
        Request request;
        request.method = method;
        request.target = target;
        request.ifNoneMatch = ifNoneMatch;
        request.peerAddress = "192.0.2.1";
        return router.Handle(request);
    }

    // Noon is twelve hours from midnight, so the page of the day gets its full 300 seconds in
    // every test that uses this fixture.
    testsupport::ManualClock clock{testsupport::LocalTime(2024, 3, 10, 12, 0, 0)};
    testsupport::TempDatabase database;
    testsupport::HandlerServices services;
    Router router;
};

// Reads a header out of the raw head text. The line break in front of the key stops a name from
// matching the tail of a longer one, and the match is case-sensitive. A missing header gives an
// empty string, so comparing with "" is how the tests say a header must not be there.
std::string HeaderOf(const Response& response, std::string_view name) {
    std::string key = "\r\n" + std::string(name) + ": ";
    size_t at = response.head.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    // The value runs from just after the colon and space to the next line break. Without a line
    // break, find gives npos and substr takes the rest of the head.
    return response.head.substr(at, response.head.find("\r\n", at) - at);
}

struct AnswerCase {
    const char* name;
    const char* target;
    unsigned status;
    const char* type;          // Content-Type
    const char* cacheControl;  // "" for none
    const char* policy;        // Content-Security-Policy: "page" for the pages' own
    bool tagged;               // an ETag
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class JokePageAnswers : public testing::TestWithParam<AnswerCase> {};

// Each row builds its own Pages, so no answer can come from something an earlier row left behind.
TEST_P(JokePageAnswers, CarryTheirStatusTypeAndHeaders) {
    const AnswerCase& c = GetParam();
    Pages pages;
    auto response = pages.Ask(c.target);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(HeaderOf(*response, "Content-Type"), c.type);
    EXPECT_EQ(HeaderOf(*response, "Cache-Control"), c.cacheControl);
    // The plain text answers are expected to carry no nosniff header; pages and pictures must have
    // it.
    EXPECT_EQ(HeaderOf(*response, "X-Content-Type-Options"),
              std::string(c.type).starts_with("text/plain") ? "" : "nosniff");
    // The word "page" in a row stands for whatever JokePageSecurityPolicy returns, so the policy
    // text is not repeated here. Other values are compared as written.
    const std::string policy =
        std::string(c.policy) == "page" ? JokePageSecurityPolicy() : c.policy;
    EXPECT_EQ(HeaderOf(*response, "Content-Security-Policy"), policy);
    // Only the presence of a tag is checked here; IfNoneMatchWithTheTagGives304 puts its value to
    // use.
    EXPECT_EQ(!HeaderOf(*response, "ETag").empty(), c.tagged);
}

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
// 31536000 seconds are 365 days.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";
constexpr const char* kSvgPolicy = "default-src 'none'; frame-ancestors 'none'";

// A well-formed id without a joke, such as 99 or 0, gives 404, while a spelling the id parser
// refuses, such as 01, +1 or twenty digits, gives 400. Joke 2 shows the split between page and
// picture: its page is a 200, both its pictures are 404. Errors never carry a tag, and the ones
// that name a cache rule say no-cache, so a wrong answer is not kept for long.
INSTANTIATE_TEST_SUITE_P(
    Routes, JokePageAnswers,
    testing::Values(
        AnswerCase{"page", "/j/1", 200, kHtml, "public, max-age=300", "page", true},
        AnswerCase{"page_of_a_code_refused", "/j/2", 200, kHtml, "public, max-age=300", "page",
                   true},
        // 12:00 local: five minutes, well before midnight.
        AnswerCase{"today", "/j/today", 200, kHtml, "public, max-age=300", "page", true},
        AnswerCase{"svg", "/j/1/qr.svg", 200, "image/svg+xml", kImmutable, kSvgPolicy, true},
        AnswerCase{"png", "/j/1/qr.png", 200, "image/png", kImmutable, "", true},
        AnswerCase{"unknown_id", "/j/99", 404, kHtml, "no-cache", "page", false},
        AnswerCase{"id_zero", "/j/0", 404, kHtml, "no-cache", "page", false},
        AnswerCase{"letters", "/j/abc", 400, kHtml, "no-cache", "page", false},
        AnswerCase{"leading_zero", "/j/01", 400, kHtml, "no-cache", "page", false},
        AnswerCase{"sign", "/j/+1", 400, kHtml, "no-cache", "page", false},
        AnswerCase{"past_int64", "/j/99999999999999999999", 400, kHtml, "no-cache", "page", false},
        AnswerCase{"svg_unknown", "/j/99/qr.svg", 404, kText, "no-cache", "", false},
        AnswerCase{"png_malformed", "/j/x/qr.png", 400, kText, "", "", false},
        AnswerCase{"svg_refused", "/j/2/qr.svg", 404, kText, "no-cache", "", false},
        AnswerCase{"png_refused", "/j/2/qr.png", 404, kText, "no-cache", "", false},
        AnswerCase{"other_picture", "/j/1/qr.gif", 404, kText, "", "", false},
        AnswerCase{"path_case_matters", "/J/1", 404, kText, "", "", false}),
    testsupport::RowName());

// A cache asking again with the tag it has gets 304 with no body, and the
// same caching; another tag gets the whole answer.
TEST(JokePages, IfNoneMatchWithTheTagGives304) {
    Pages pages;
    for (const char* target : {"/j/1", "/j/today", "/j/1/qr.svg", "/j/1/qr.png"}) {
        SCOPED_TRACE(target);
        auto first = pages.Ask(target);
        const std::string tag = HeaderOf(*first, "ETag");
        // Stops the test here, because an empty tag would make the conditional request below
        // meaningless.
        ASSERT_FALSE(tag.empty());
        // The right tag comes second in the list, so a comparison of the whole header value, or of
        // its first entry alone, would fail.
        auto again = pages.Ask(target, "\"other\", " + tag);
        EXPECT_EQ(again->status, 304u);
        EXPECT_EQ(HeaderOf(*again, "ETag"), tag);
        EXPECT_EQ(HeaderOf(*again, "Cache-Control"), HeaderOf(*first, "Cache-Control"));
        // Either no body object or an empty one will do.
        EXPECT_TRUE(!again->body || again->body->empty());
        EXPECT_EQ(pages.Ask(target, "\"other\"")->status, 200u);
    }
}

// Made once: a second request gets the same bytes, not a copy made again.
TEST(JokePages, PicturesAndPagesAreMadeOncePerJoke) {
    Pages pages;
    for (const char* target : {"/j/1", "/j/1/qr.svg", "/j/1/qr.png"}) {
        // Body is a pointer, so this compares addresses and not text. Both responses live until
        // the comparison is done, so a freed address cannot be reused and pass by chance.
        EXPECT_EQ(pages.Ask(target)->body, pages.Ask(target)->body) << target;
    }
}

TEST(JokePages, PageShowsTheJokeAsTextAndItsCode) {
    Pages pages;
    // The text is copied out because the response is a temporary that is gone after this
    // statement.
    const std::string page = *pages.Ask("/j/1")->body;
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;猫&quot;"),
              std::string::npos);
    // This covers the whole page, so it also fails if the page gains a script element of its own.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;小李&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(page.find("src=\"/j/1/qr.svg\""), std::string::npos);
    EXPECT_NE(page.find("href=\"/api/v1/jokes/1\""), std::string::npos);
    // Joke 2 gets a sentence saying it is too long for a code, and no img element that would point
    // to a picture answering 404.
    const std::string refused = *pages.Ask("/j/2")->body;
    EXPECT_NE(refused.find("笑话太长，无法生成二维码"), std::string::npos);
    EXPECT_EQ(refused.find("<img"), std::string::npos);
}

// The page of the day is kept five minutes at most, and never past the local
// midnight when the joke changes.
TEST(TodayPageMaxAge, FiveMinutesOrUntilLocalMidnight) {
    using std::chrono::seconds;
    // The expected value is the smaller of 300 seconds and the time left. At 23:58:20 midnight is
    // 100 seconds away, so 100; at 23:55:00 both limits are exactly 300. At 0:00:00 the next
    // midnight counts, a day ahead, so the answer is 300 and not zero.
    const struct {
        int hour, minute, second;
        seconds expected;
    } cases[] = {{12, 0, 0, seconds(300)},
                 {23, 55, 0, seconds(300)},
                 {23, 58, 20, seconds(100)},
                 {23, 59, 59, seconds(1)},
                 {0, 0, 0, seconds(300)}};
    for (const auto& c : cases) {
        EXPECT_EQ(TodayPageMaxAge(testsupport::LocalTime(2024, 3, 10, c.hour, c.minute, c.second)),
                  c.expected)
            << c.hour << ":" << c.minute << ":" << c.second;
    }
}

}  // namespace
}  // namespace jokeserver
