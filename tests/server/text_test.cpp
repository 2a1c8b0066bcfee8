// Joke text: GBK encoding, normalisation, the limits of a submission, HTML
// escaping and the seed file.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "server/embedded_files.h"
#include "server/gbk.h"
#include "server/html.h"
#include "server/joke_text.h"
#include "server/seed.h"
#include "server/submission_service.h"
#include "test_support.h"

namespace jokeserver {
namespace {

TEST(Gbk, EncodesChineseAsCodePage936) {
    EXPECT_EQ(EncodeGbk("你好, ok"), std::optional<std::string>("\xC4\xE3\xBA\xC3, ok"));
    // windows-936-2000 has the euro sign at 0x80, as Windows does.
    EXPECT_EQ(EncodeGbk("€"), std::optional<std::string>("\x80"));
    EXPECT_EQ(EncodeGbk(""), std::optional<std::string>(""));
}

// Each text fails for a different reason, and one bad character is enough to refuse all of it,
// even after characters that do encode.
TEST(Gbk, RefusesWhatHasNoGbkForm) {
    EXPECT_FALSE(EncodeGbk("笑\xF0\x9F\x98\x80"));  // an emoji
    EXPECT_FALSE(EncodeGbk("\xE0\xA4\x85"));        // Devanagari
    EXPECT_FALSE(EncodeGbk("abc\xFF"));             // malformed UTF-8
}

TEST(Gbk, DecodesBackAndAgreesWithIconv) {
    std::string text = "每日一笑：“你好”——测试！";
    // The checks below dereference the optional, so a refusal has to end the test here.
    ASSERT_TRUE(EncodeGbk(text));
    EXPECT_EQ(*EncodeGbk(text), test::GbkViaIconv(text));
    EXPECT_EQ(DecodeGbk(*EncodeGbk(text)), text);
}

struct NormalizeCase {
    const char* name;
    std::string input;
    std::string expected;
};

class NormalizeJokeTextTest : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeJokeTextTest, Normalizes) {
    EXPECT_EQ(NormalizeJokeText(GetParam().input), GetParam().expected) << GetParam().name;
}

// CR LF must count as one line break, or "crlf" would gain a blank line. In "blank lines at ends"
// the line of two spaces counts as blank and goes, while the empty line between a and b stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeJokeTextTest,
    testing::Values(NormalizeCase{"crlf", "a\r\nb", "a\nb"},
                    NormalizeCase{"lone cr", "a\rb", "a\nb"},
                    NormalizeCase{"trailing spaces", "a  \t\nb ", "a\nb"},
                    NormalizeCase{"blank lines at ends", "\n\n  \na\n\nb\n\n", "a\n\nb"},
                    NormalizeCase{"ideographic spaces",
                                  "\xE3\x80\x80"
                                  "a\xE3\x80\x80",
                                  "a"},
                    NormalizeCase{"inner indentation kept", "a\n  b", "a\n  b"},
                    NormalizeCase{"only spaces", " \r\n\t ", ""}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest takes only letters, digits and underscores in these names, so "lone cr"
        // becomes "lone_cr"; two names in a suite must not become equal this way. The cast matters
        // because isalnum is undefined for a negative char.
        for (char& c : name) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Spacing is dropped wherever it stands, including the line break, but an added character must
// still give another key.
TEST(JokeText, DuplicateKeyIgnoresSpacing) {
    EXPECT_EQ(DuplicateKey("你 好\n世界"), DuplicateKey("你好世\xE3\x80\x80界"));
    EXPECT_NE(DuplicateKey("你好"), DuplicateKey("你们好"));
}

TEST(JokeText, CrLfForTheDesktopProgram) {
    EXPECT_EQ(WithCrLf("a\nb\n\nc"), "a\r\nb\r\n\r\nc");
}

struct CheckCase {
    const char* name;
    std::string joke;
    std::string author;
    SubmitOutcome expected;
};

class CheckJokeTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckJokeTest, Decides) {
    EXPECT_EQ(CheckJoke(GetParam().joke, GetParam().author), GetParam().expected)
        << GetParam().name;
}

// Counts pieces, not bytes: 1450 times "笑" is 4350 bytes in UTF-8 but 2900 in GBK.
std::string Repeat(std::string_view piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The joke limit is 2900 GBK bytes. In the line break case 1449 characters make 2898 bytes, CR LF
// adds 2 and the letter 1, so 2901 is too long; counting a bare LF would give 2900 and accept it.
// The name limit counts characters, as 32 of "名" pass with 64 GBK bytes. The zero byte case passes
// its length because a plain literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckJokeTest,
    testing::Values(
        CheckCase{"plain", "一个笑话", "", SubmitOutcome::Accepted},
        CheckCase{"empty", "", "", SubmitOutcome::Empty},
        CheckCase{"exactly 2900 GBK bytes", Repeat("笑", 1450), "", SubmitOutcome::Accepted},
        CheckCase{"2901 GBK bytes", Repeat("笑", 1450) + "a", "", SubmitOutcome::TooLong},
        // 1449 characters and one line break: the CR LF the program gets counts.
        CheckCase{"line break counts twice", Repeat("笑", 1449) + "\n" + "a", "",
                  SubmitOutcome::TooLong},
        CheckCase{"ascii at the limit", Repeat("a", 2900), "", SubmitOutcome::Accepted},
        CheckCase{"emoji", "笑\xF0\x9F\x98\x80", "", SubmitOutcome::NotGbk},
        CheckCase{"emoji in the name", "笑", "\xF0\x9F\x98\x80", SubmitOutcome::NotGbk},
        CheckCase{"control character", "a\x01b", "", SubmitOutcome::ControlCharacters},
        CheckCase{"zero byte", std::string("a\0b", 3), "", SubmitOutcome::ControlCharacters},
        CheckCase{"name of 32", "笑", Repeat("名", 32), SubmitOutcome::Accepted},
        CheckCase{"name of 33", "笑", Repeat("名", 33), SubmitOutcome::AuthorTooLong}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(Html, EscapesEveryMarkupCharacter) {
    EXPECT_EQ(EscapeHtml("<a href=\"x\">Tom & 'Jerry'</a>"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
    EXPECT_EQ(EscapeHtml("笑话"), "笑话");
}

TEST(Seed, ParsesBlocksAndSkipsComments) {
    // Lines of a single % separate the blocks. The first block is only a comment, the third is
    // blank and nothing follows the last separator, so two jokes remain; CR LF inside a joke
    // becomes LF.
    auto jokes = ParseSeedJokes("# comment\n%\nfirst\r\nline two\n%\n\n%\n# c\nsecond\n%\n");
    ASSERT_EQ(jokes.size(), 2u);
    EXPECT_EQ(jokes[0], "first\nline two");
    EXPECT_EQ(jokes[1], "second");
}

TEST(Seed, EmbeddedJokesAreManyDistinctAndServable) {
    auto jokes = ParseSeedJokes(SeedJokesText());
    EXPECT_GE(jokes.size(), 60u);
    // Holds duplicate keys rather than texts, so two jokes that differ only in spacing are
    // reported as duplicates by the failed insert.
    std::set<std::string> keys;
    for (const std::string& joke : jokes) {
        // Seed jokes must pass the same check as submitted ones, including the byte limit and the
        // GBK form.
        EXPECT_EQ(CheckJoke(joke, ""), SubmitOutcome::Accepted) << joke;
        EXPECT_TRUE(keys.insert(DuplicateKey(joke)).second) << "duplicate: " << joke;
        // Seven line breaks allow a joke of eight lines at most.
        EXPECT_LE(std::count(joke.begin(), joke.end(), '\n'), 7) << "not short: " << joke;
    }
}

}  // namespace
}  // namespace jokeserver
