// Entity tags and If-None-Match as RFC 9110 compares them.
#include <gtest/gtest.h>

#include "RowName.h"
#include "server/api/entity_tag.h"

namespace jokeserver {
namespace {

// Checks that EntityTagOf gives equal bodies equal tags and that NoneMatchNames finds a tag in an
// If-None-Match value. The table tries each header value against the one tag "abc", quotes
// included.
TEST(EntityTag, FollowsTheBodyAndOnlyIt) {
    EXPECT_EQ(EntityTagOf("{\"id\":1}"), EntityTagOf("{\"id\":1}"));
    EXPECT_NE(EntityTagOf("{\"id\":1}"), EntityTagOf("{\"id\":2}"));
    // Fixed across builds and instances: the FNV-1a of the bytes.
    EXPECT_EQ(EntityTagOf(""), "\"cbf29ce484222325\"");
}

struct NoneMatchCase {
    const char* name;
    const char* ifNoneMatch;
    bool names;
};

// GoogleTest finds this by the argument's namespace, so it must stay beside the struct; without it
// a failure would print the raw bytes of the case.
void PrintTo(const NoneMatchCase& c, std::ostream* os) {
    *os << c.name;
}

class NoneMatchTest : public testing::TestWithParam<NoneMatchCase> {};

TEST_P(NoneMatchTest, NamesTheTag) {
    EXPECT_EQ(NoneMatchNames(GetParam().ifNoneMatch, "\"abc\""), GetParam().names);
}

// The quotes belong to the tag, so a bare abc does not match, and "ab" must not match as the start
// of "abc". A W/ in front is ignored in the comparison.
INSTANTIATE_TEST_SUITE_P(
    Lists, NoneMatchTest,
    testing::Values(NoneMatchCase{"same", "\"abc\"", true},
                    NoneMatchCase{"other", "\"abd\"", false},
                    NoneMatchCase{"weak_compares_weakly", "W/\"abc\"", true},
                    NoneMatchCase{"in_a_list", "\"x\", \"abc\"", true},
                    NoneMatchCase{"in_a_list_without_spaces", "\"x\",\"abc\",\"y\"", true},
                    NoneMatchCase{"list_without_it", "\"x\", \"y\"", false},
                    NoneMatchCase{"star", "*", true}, NoneMatchCase{"star_spaced", " * ", true},
                    NoneMatchCase{"unquoted", "abc", false}, NoneMatchCase{"empty", "", false},
                    NoneMatchCase{"prefix_only", "\"ab\"", false}),
    testsupport::RowName());

}  // namespace
}  // namespace jokeserver
