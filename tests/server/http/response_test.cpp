// Building a response: the head as it goes on the wire, and values that would
// break out of their header line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "RowName.h"
#include "server/http/http_response.h"

namespace jokeserver {
namespace {

using testing::Throws;

TEST(Response, HeadHasStatusTypeLengthAndTheExtraHeaders) {
    Response response =
        MakeResponse(429, "text/html; charset=utf-8", std::string("body"), {{"Retry-After", "60"}});
    EXPECT_EQ(response.status, 429u);
    EXPECT_EQ(response.head,
              "HTTP/1.1 429 Too Many Requests\r\nServer: jokeserver\r\n"
              "Content-Type: text/html; charset=utf-8\r\nContent-Length: 4\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Content-Security-Policy: frame-ancestors 'none'\r\n"
              "Retry-After: 60\r\n");
    ASSERT_TRUE(response.body);
    EXPECT_EQ(*response.body, "body");
}

// Two policies would both apply, the default one unseen by whoever wrote the
// page's own: a page that brings its policy gets that one alone.
TEST(Response, PageWithAPolicyOfItsOwnGetsOnlyThatOne) {
    Response response = MakeResponse(200, "text/html; charset=utf-8", std::string("body"),
                                     {{"Content-Security-Policy", "default-src 'none'"}});
    EXPECT_EQ(response.head,
              "HTTP/1.1 200 OK\r\nServer: jokeserver\r\n"
              "Content-Type: text/html; charset=utf-8\r\nContent-Length: 4\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Content-Security-Policy: default-src 'none'\r\n");
}

struct InjectionCase {
    const char* name;
    std::string contentType;
    std::string value;
};

void PrintTo(const InjectionCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderInjectionTest : public testing::TestWithParam<InjectionCase> {};

TEST_P(HeaderInjectionTest, IsRefused) {
    const InjectionCase& c = GetParam();
    EXPECT_THAT(
        [&] {
            MakeResponse(200, c.contentType, std::string(), {{"X-Joke-Id", c.value}});
        },
        Throws<std::invalid_argument>())
        << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderInjectionTest,
    testing::Values(InjectionCase{"cr_lf_and_a_header", "text/plain", "1\r\nSet-Cookie: a=b"},
                    InjectionCase{"lone_lf", "text/plain", "1\nX: y"},
                    InjectionCase{"lone_cr", "text/plain", "1\r"},
                    InjectionCase{"in_the_content_type", "text/plain\r\nX: y", "1"}),
    testsupport::RowName());

}  // namespace
}  // namespace jokeserver
