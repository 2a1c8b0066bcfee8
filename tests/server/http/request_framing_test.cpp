// The framing decision on its own: which Transfer-Encoding and Content-Length
// forms are read, which are refused and with what. Over the wire, Beast's
// parser refuses some of these first; the decision must stand without it.
#include <gtest/gtest.h>

#include <vector>

#include "RowName.h"
#include "server/http/request_framing.h"

namespace jokeserver {
namespace {

// Gives DecideFraming header values directly, without a connection or parser, and checks either
// the refusal status or how the body is to be read. One parameterized test serves two tables, one
// for Transfer-Encoding and one for Content-Length, and a last test sets the fields the tables
// leave at their defaults. The string views point to literals, which live as long as the program.
struct FramingCase {
    const char* name;
    std::vector<std::string_view> transferEncodings;
    std::vector<std::string_view> contentLengths;
    unsigned refusal;  // 0: read as `body`
    BodyFraming body = BodyFraming::None;
    uint64_t contentLength = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FramingCase.
void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

class FramingDecisionTest : public testing::TestWithParam<FramingCase> {};

TEST_P(FramingDecisionTest, ReadsOnlyWhatEveryReaderReadsAlike) {
    const FramingCase& c = GetParam();
    FramingFields fields;
    fields.transferEncodings = c.transferEncodings;
    fields.contentLengths = c.contentLengths;
    FramingDecision decision = DecideFraming(fields);
    EXPECT_EQ(decision.refusal, c.refusal) << decision.problem;
    // A refused request has no body framing to compare; the row's remaining fields are just
    // defaults.
    if (c.refusal != 0) return;
    EXPECT_EQ(decision.body, c.body);
    EXPECT_EQ(decision.contentLength, c.contentLength);
}

constexpr auto kChunked = BodyFraming::Chunked;
constexpr auto kLength = BodyFraming::ContentLength;

// The two refusals differ: 501 for a well-formed list that ends in chunked but holds more than
// that one word, 400 for a malformed list or one that leaves the end of the body open. In the
// quoted_parameter row the escaped quote and the comma lie inside the quotes, so the list has two
// elements, not three. Two separate fields get 400 although "gzip, chunked" in one field gets 501.
INSTANTIATE_TEST_SUITE_P(
    TransferEncoding, FramingDecisionTest,
    testing::Values(
        FramingCase{"no_body", {}, {}, 0}, FramingCase{"chunked", {"chunked"}, {}, 0, kChunked},
        FramingCase{"chunked_any_case_with_white_space", {" \tChunKed "}, {}, 0, kChunked},
        // Well formed, chunked last, but not chunked alone: codings we don't implement.
        FramingCase{"gzip_then_chunked", {"gzip, chunked"}, {}, 501},
        FramingCase{"parameter_then_chunked", {"gzip;q=1, chunked"}, {}, 501},
        FramingCase{"quoted_parameter_then_chunked", {"x ; a = \"b\\\"c,\xe4\" ,chunked"}, {}, 501},
        FramingCase{"chunked_with_a_parameter", {"chunked;a=b"}, {}, 501},
        FramingCase{"empty_elements_around_chunked", {", chunked,"}, {}, 501},
        // Not a list of codings: a lenient reader finds chunked in some, or not.
        FramingCase{"space_inside_a_coding", {"x y, chunked"}, {}, 400},
        FramingCase{"quoted_coding", {"\"x\", chunked"}, {}, 400},
        FramingCase{"slash_in_a_coding", {"x/y, chunked"}, {}, 400},
        FramingCase{"parameter_without_a_value", {"x;a, chunked"}, {}, 400},
        FramingCase{"quote_left_open", {"x;a=\"b, chunked"}, {}, 400},
        FramingCase{"control_character_in_a_quote", {"x;a=\"\x01\", chunked"}, {}, 400},
        FramingCase{"chunked_glued_to_a_quote", {"chunked\"x\""}, {}, 400},
        // Well formed, but nothing says where the body ends.
        FramingCase{"gzip_alone", {"gzip"}, {}, 400},
        FramingCase{"chunked_then_gzip", {"chunked, gzip"}, {}, 400},
        FramingCase{"chunked_twice", {"chunked, chunked"}, {}, 400},
        FramingCase{"empty", {""}, {}, 400},
        FramingCase{"two_fields", {"gzip", "chunked"}, {}, 400},
        FramingCase{"two_chunked_fields", {"chunked", "chunked"}, {}, 400},
        FramingCase{"with_content_length", {"chunked"}, {"0"}, 400}),
    testsupport::RowName());

// A length of 0 is still ContentLength framing, unlike no field at all, which is None. The largest
// value is 2^64 - 1; one more is refused instead of wrapping to 0. Repeated values are refused
// even when they agree.
INSTANTIATE_TEST_SUITE_P(
    ContentLength, FramingDecisionTest,
    testing::Values(
        FramingCase{"zero", {}, {"0"}, 0, kLength, 0},
        FramingCase{"leading_zeros", {}, {"007"}, 0, kLength, 7},
        FramingCase{"largest", {}, {"18446744073709551615"}, 0, kLength, 18446744073709551615u},
        FramingCase{"past_64_bits", {}, {"18446744073709551616"}, 400},
        FramingCase{"list_of_equal_values", {}, {"5, 5"}, 400},
        FramingCase{"two_equal_fields", {}, {"5", "5"}, 400},
        FramingCase{"plus_sign", {}, {"+5"}, 400}, FramingCase{"minus_sign", {}, {"-1"}, 400},
        FramingCase{"hexadecimal", {}, {"0x5"}, 400}, FramingCase{"empty", {}, {""}, 400}),
    testsupport::RowName());

TEST(FramingDecision, RefusesFoldedLinesHttp10CodingsAndSecondHosts) {
    FramingFields folded;
    // The other fields keep their defaults, which the no_body row shows to be accepted, so the
    // refusal comes from this flag alone.
    folded.foldedLine = true;
    EXPECT_EQ(DecideFraming(folded).refusal, 400u);

    FramingFields http10;
    http10.version = 10;
    http10.transferEncodings = {"chunked"};
    EXPECT_EQ(DecideFraming(http10).refusal, 400u);
    // With the coding gone the same version is accepted: it is the pair that is refused, not
    // HTTP/1.0.
    http10.transferEncodings.clear();
    EXPECT_EQ(DecideFraming(http10).refusal, 0u);

    FramingFields twoHosts;
    twoHosts.hostFields = 2;
    EXPECT_EQ(DecideFraming(twoHosts).refusal, 400u);
}

}  // namespace
}  // namespace jokeserver
