// What a post may hold before the text rules normalise it: texts no joke can
// be (too much UTF-8, long runs of combining marks) are refused as too long
// before any costly step, and every joke that fits the GBK limit, however it
// is spelled, still gets through.
#include <gtest/gtest.h>

#include <string>

#include "ManualClock.h"
#include "Repeat.h"
#include "RowName.h"
#include "TempDatabase.h"
#include "server/publish/form_tokens.h"
#include "server/publish/memory_post_limit.h"
#include "server/publish/submission_service.h"
#include "server/store/sqlite_store.h"

namespace jokeserver {
namespace {

using testsupport::Repeat;

// "a" and then `count` combining marks in blocks of decreasing combining class
// (230, 220, 202, 1): the order the normaliser must turn completely around.
std::string MarksInDecreasingClass(size_t count) {
    constexpr const char* kMarks[] = {"\u0301", "\u0316", "\u0327", "\u0334"};
    std::string text = "a";
    for (size_t i = 0; i < count; ++i) text += kMarks[i * std::size(kMarks) / count];
    return text;
}

struct BoundCase {
    const char* name;
    std::string joke;
    std::string author;
    SubmitOutcome expected;
};

void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

class PostedTextBoundsTest : public testing::TestWithParam<BoundCase> {
protected:
    testsupport::TempDatabase database_;
    SqliteStore store_{database_.Path().string()};
    testsupport::ManualClock clock_{testsupport::LocalTime(2024, 3, 10, 12, 0, 0)};
    FormTokens tokens_{clock_, std::string(32, 'k')};
    MemoryPostLimit postLimit_{PostLimitSettings{10, std::chrono::seconds(60)}};
    SubmissionService service_{store_, clock_, tokens_, postLimit_};
};

TEST_P(PostedTextBoundsTest, Decides) {
    const BoundCase& c = GetParam();
    std::string token = tokens_.Issue();
    SubmitResult result = service_.Submit({c.joke, c.author, token, token, "192.0.2.1"});
    EXPECT_EQ(result.outcome, c.expected) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(result.withoutGbk), 0u)
        << c.name << ": a refusal for its length names no character";
}

// Spellings of the most UTF-8 a joke of 1065 GBK bytes can take: three bytes
// a GBK byte (U+212A KELVIN SIGN is K, the euro sign has one byte in code page
// 936), pinyin with both marks apart, a text inside what the rules drop.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostedTextBoundsTest,
    testing::Values(
        BoundCase{"32000 marks in decreasing class", MarksInDecreasingClass(32000), "",
                  SubmitOutcome::TooLong},
        BoundCase{"31 marks on one letter", MarksInDecreasingClass(31), "", SubmitOutcome::TooLong},
        BoundCase{"marks between zero width spaces", "a" + Repeat("\u0301\u200B\u0316\u200B", 16),
                  "", SubmitOutcome::TooLong},
        BoundCase{"Tibetan vowel signs of two marks each", "\u0F40" + Repeat("\u0F73", 16), "",
                  SubmitOutcome::TooLong},
        BoundCase{"64 KiB ending in an emoji", Repeat("a", 65532) + "\U0001F600", "",
                  SubmitOutcome::TooLong},
        BoundCase{"1066 Kelvin signs", Repeat("\u212A", 1066), "", SubmitOutcome::TooLong},
        BoundCase{"name of 32000 marks", "笑", MarksInDecreasingClass(32000),
                  SubmitOutcome::AuthorTooLong},
        BoundCase{"1065 Kelvin signs", Repeat("\u212A", 1065), "", SubmitOutcome::Accepted},
        BoundCase{"1065 euro signs", Repeat("€", 1065), "", SubmitOutcome::Accepted},
        BoundCase{"pinyin with both marks apart", Repeat("u\u0308\u0301", 532) + "a", "",
                  SubmitOutcome::Accepted},
        BoundCase{"a joke inside 50 KiB of what the rules drop",
                  Repeat("\n \u3000\n", 2000) + Repeat("\u200B", 5000) + Repeat("笑", 532) + "a" +
                      Repeat("\u2003", 4000) + Repeat("\u00A0\n\n", 4000),
                  Repeat("\u200B", 2000) + Repeat("名", 32), SubmitOutcome::Accepted}),
    testsupport::RowName());

}  // namespace
}  // namespace jokeserver
