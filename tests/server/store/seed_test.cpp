// The seed jokes file format.
#include <gtest/gtest.h>

#include "server/store/seed.h"

namespace jokeserver {
namespace {

TEST(Seed, ParsesBlocksAndSkipsComments) {
    auto jokes = ParseSeedJokes("# comment\n%\nfirst\r\nline two\n%\n\n%\n# c\nsecond\n%\n");
    ASSERT_EQ(jokes.size(), 2u);
    EXPECT_EQ(jokes[0], "first\nline two");
    EXPECT_EQ(jokes[1], "second");
}

}  // namespace
}  // namespace jokeserver
