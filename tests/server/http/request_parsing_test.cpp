// Parsing what a request carries: targets, query and form encoding, cookies.
#include <gtest/gtest.h>

#include "server/http/request_target.h"
#include "server/http/url_encoding.h"

namespace jokeserver {
namespace {

// Calls the parsing functions directly with strings and compares what they return.
// ParseRequestTarget splits a target into path and query; the encoding tests then cover strict
// decoding, which fails on a bad escape, and the lenient query parser, which keeps it. Cookie
// lookup and percent-encoding are checked on single values.
struct TargetCase {
    const char* target;
    bool valid;
    const char* path;
    const char* query;
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.target);
}

class RequestTargetTest : public testing::TestWithParam<TargetCase> {};

TEST_P(RequestTargetTest, Splits) {
    const TargetCase& c = GetParam();
    auto parsed = ParseRequestTarget(c.target);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.target;
    // An invalid target gives an empty optional, which must not be dereferenced below.
    if (!c.valid) return;
    EXPECT_EQ(parsed->path, c.path) << c.target;
    EXPECT_EQ(parsed->query, c.query) << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestTargetTest,
    testing::Values(
        TargetCase{"/Soft_Joke_Random.asp?p=127.0.0.1:8790&t=120000", true, "/Soft_Joke_Random.asp",
                   "p=127.0.0.1:8790&t=120000"},
        TargetCase{"/", true, "/", ""}, TargetCase{"/?v=jovelune1.0", true, "/", "v=jovelune1.0"},
        TargetCase{"http://localhost:8790/Index.asp?Action=Add&v=x", true, "/Index.asp",
                   "Action=Add&v=x"},
        TargetCase{"HTTP://127.0.0.1:8790/Soft_Joke_New.asp", true, "/Soft_Joke_New.asp", ""},
        TargetCase{"http://localhost:8790", true, "/", ""},
        TargetCase{"http://localhost:8790?v=1", true, "/", "v=1"},
        TargetCase{"https://example.org/a", true, "/a", ""}, TargetCase{"", false, "", ""},
        TargetCase{"*", false, "", ""}, TargetCase{"localhost:8790", false, "", ""},
        TargetCase{"ftp://host/a", false, "", ""}, TargetCase{"http:///a", false, "", ""},
        TargetCase{"/a#frag", false, "", ""}, TargetCase{"/a b", false, "", ""},
        TargetCase{"/a\x01", false, "", ""}));

TEST(RequestTarget, PathsCompareWithoutCase) {
    EXPECT_TRUE(EqualsIgnoringCase("/soft_joke_random.ASP", "/Soft_Joke_Random.asp"));
    EXPECT_FALSE(EqualsIgnoringCase("/Soft_Joke_Random.as", "/Soft_Joke_Random.asp"));
}

TEST(UrlEncoding, DecodesEscapesAndPlus) {
    // The flag turns "+" into a space, as forms encode it; with false, as on the next line, a plus
    // stays a plus.
    EXPECT_EQ(PercentDecode("a%20b+c%E4%BD%A0", true), std::optional<std::string>("a b c你"));
    EXPECT_EQ(PercentDecode("a+b", false), std::optional<std::string>("a+b"));
    EXPECT_FALSE(PercentDecode("%4", true));
    EXPECT_FALSE(PercentDecode("%", true));
    EXPECT_FALSE(PercentDecode("%zz", true));
}

TEST(UrlEncoding, FormFieldsFirstWinsAndMalformedFails) {
    // "joke" comes twice and the first value is kept. "flag" has no equals sign but still counts
    // as present, while "author" is present and empty.
    auto fields = ParseFormFields("joke=%E7%AC%91&author=&csrf=ab&joke=second&flag");
    ASSERT_TRUE(fields);
    EXPECT_EQ((*fields)["joke"], "笑");
    EXPECT_EQ((*fields)["author"], "");
    EXPECT_EQ((*fields)["csrf"], "ab");
    EXPECT_TRUE(fields->contains("flag"));
    // One cut-off escape fails the whole form, not just its field.
    EXPECT_FALSE(ParseFormFields("joke=%E7%AC%9"));
}

TEST(UrlEncoding, QueryKeepsMalformedValuesAsSent) {
    // "%zz" is no escape, so the value comes back unchanged and the other parameter is still
    // usable.
    FormFields query = ParseQueryLenient("p=127.0.0.1:8790&t=12%zz00");
    EXPECT_EQ(query["p"], "127.0.0.1:8790");
    EXPECT_EQ(query["t"], "12%zz00");
}

TEST(UrlEncoding, EncodesForAQueryValue) {
    EXPECT_EQ(PercentEncode("jovelune1.0.2014&x=<>"), "jovelune1.0.2014%26x%3D%3C%3E");
}

TEST(UrlEncoding, FindsCookieByName) {
    EXPECT_EQ(CookieValue("a=1; jokeserver_csrf=abc; b=2", "jokeserver_csrf"), "abc");
    // The name has to match whole: a cookie whose name merely ends in the wanted one is not found.
    EXPECT_EQ(CookieValue("xjokeserver_csrf=abc", "jokeserver_csrf"), "");
    EXPECT_EQ(CookieValue("", "jokeserver_csrf"), "");
}

}  // namespace
}  // namespace jokeserver
