// Row paths with parameters, and the one spelling of an id.
#include <gtest/gtest.h>

#include <limits>

#include "RowName.h"
#include "server/handlers/route_path.h"

namespace jokeserver {
namespace {

// One pattern tried against one path. The id is empty both when nothing matches and when the
// pattern has no parameter.
struct MatchCase {
    const char* name;
    const char* pattern;
    PathCase pathCase;
    const char* path;
    bool matches;
    const char* id;  // the parameter "id" when it matches
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

class RoutePathTest : public testing::TestWithParam<MatchCase> {};

// The parameter is checked on failed matches too: "/j/7/qr.png" against "/j/{id}/qr.svg" reads 7
// before the tail differs, and that 7 must not be visible afterwards.
TEST_P(RoutePathTest, MatchesSegmentBySegment) {
    const MatchCase& c = GetParam();
    PathParameters parameters;
    EXPECT_EQ(MatchRoutePath(c.pattern, c.path, c.pathCase, parameters), c.matches);
    EXPECT_EQ(parameters.Get("id"), c.id);
}

constexpr PathCase kAny = PathCase::Any;
constexpr PathCase kExact = PathCase::Exact;

// A parameter takes exactly one segment, and not an empty one, so a missing id, an extra segment
// and a trailing slash all fail. Its text is handed over undecoded: %34 stays %34 and does not
// become 4. PathCase::Any loosens the fixed segments, as "/J/" matching "/j/" shows.
INSTANTIATE_TEST_SUITE_P(
    Paths, RoutePathTest,
    testing::Values(
        MatchCase{"whole_any_case", "/Soft_Joke_New.asp", kAny, "/SOFT_joke_new.ASP", true, ""},
        MatchCase{"whole_exact_other_case", "/api/v1/jokes", kExact, "/API/v1/jokes", false, ""},
        MatchCase{"root", "/", kAny, "/", true, ""},
        MatchCase{"parameter", "/api/v1/jokes/{id}", kExact, "/api/v1/jokes/42", true, "42"},
        MatchCase{"parameter_then_fixed", "/j/{id}/qr.svg", kExact, "/j/7/qr.svg", true, "7"},
        MatchCase{"parameter_other_tail", "/j/{id}/qr.svg", kExact, "/j/7/qr.png", false, ""},
        MatchCase{"parameter_empty", "/api/v1/jokes/{id}", kExact, "/api/v1/jokes/", false, ""},
        MatchCase{"parameter_missing", "/api/v1/jokes/{id}", kExact, "/api/v1/jokes", false, ""},
        MatchCase{"one_segment_too_many", "/api/v1/jokes/{id}", kExact, "/api/v1/jokes/4/2", false,
                  ""},
        MatchCase{"trailing_slash", "/j/{id}", kExact, "/j/4/", false, ""},
        MatchCase{"parameter_as_sent", "/j/{id}", kExact, "/j/%34", true, "%34"},
        MatchCase{"parameter_any_case_prefix", "/J/{id}", kAny, "/j/5", true, "5"},
        MatchCase{"no_leading_slash", "/j/{id}", kExact, "j/5", false, ""}),
    testsupport::RowName());

struct IdCase {
    const char* name;
    const char* segment;
    // Holds nullopt where the segment must be refused.
    std::optional<int64_t> id;
};

void PrintTo(const IdCase& c, std::ostream* os) {
    *os << c.name;
}

class IdSegmentTest : public testing::TestWithParam<IdCase> {};

// One spelling per number means that two different paths cannot lead to the same joke.
TEST_P(IdSegmentTest, AcceptsTheOneSpellingOnly) {
    EXPECT_EQ(ParseIdSegment(GetParam().segment), GetParam().id);
}

// Zero is a valid number here, and it is left to the lookup to find no such joke. The limit is
// tested on both sides: 9223372036854775807 is the largest int64_t, and one more must be refused,
// not wrapped or clamped. Signs, spaces, encoded digits and digits outside ASCII are refused as
// well, even where a looser parser would read a 1.
INSTANTIATE_TEST_SUITE_P(
    Ids, IdSegmentTest,
    testing::Values(IdCase{"one", "1", 1}, IdCase{"zero", "0", 0},
                    IdCase{"largest", "9223372036854775807", std::numeric_limits<int64_t>::max()},
                    IdCase{"overflow", "9223372036854775808", std::nullopt},
                    IdCase{"far_overflow", "123456789012345678901234567890", std::nullopt},
                    IdCase{"leading_zero", "042", std::nullopt},
                    IdCase{"double_zero", "00", std::nullopt},
                    IdCase{"negative", "-1", std::nullopt}, IdCase{"plus", "+1", std::nullopt},
                    IdCase{"letters", "abc", std::nullopt},
                    IdCase{"digits_then_letter", "12a", std::nullopt},
                    IdCase{"percent_encoded_digit", "%31", std::nullopt},
                    IdCase{"fullwidth_digit", "\xEF\xBC\x91", std::nullopt},
                    IdCase{"space", " 1", std::nullopt}, IdCase{"empty", "", std::nullopt}),
    testsupport::RowName());

}  // namespace
}  // namespace jokeserver
