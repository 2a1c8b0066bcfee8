// Joke text: GBK encoding, normalisation and HTML escaping.
#include <gtest/gtest.h>

#include <string>

#include "GbkViaIconv.h"
#include "RowName.h"
#include "server/text/gbk.h"
#include "server/text/html.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

TEST(Gbk, EncodesChineseAsCodePage936) {
    EXPECT_EQ(EncodeGbk("你好, ok"), std::optional<std::string>("\xC4\xE3\xBA\xC3, ok"));
    // windows-936-2000 has the euro sign at 0x80, as Windows does.
    EXPECT_EQ(EncodeGbk("€"), std::optional<std::string>("\x80"));
    EXPECT_EQ(EncodeGbk(""), std::optional<std::string>(""));
}

TEST(Gbk, RefusesWhatHasNoGbkForm) {
    EXPECT_FALSE(EncodeGbk("笑\xF0\x9F\x98\x80"));  // an emoji
    EXPECT_FALSE(EncodeGbk("\xE0\xA4\x85"));        // Devanagari
    EXPECT_FALSE(EncodeGbk("abc\xFF"));             // malformed UTF-8
}

TEST(Gbk, DecodesBackAndAgreesWithIconv) {
    std::string text = "每日一笑：“你好”——测试！";
    ASSERT_TRUE(EncodeGbk(text));
    EXPECT_EQ(*EncodeGbk(text), testsupport::GbkViaIconv(text));
    EXPECT_EQ(DecodeGbk(*EncodeGbk(text)), text);
}

struct NormalizeCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const NormalizeCase& c, std::ostream* os) {
    *os << c.name;
}

class NormalizeJokeTextTest : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeJokeTextTest, Normalizes) {
    EXPECT_EQ(NormalizeJokeText(GetParam().input), GetParam().expected) << GetParam().name;
}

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
    testsupport::RowName());

TEST(JokeText, DuplicateKeyIgnoresSpacing) {
    EXPECT_EQ(DuplicateKey("你 好\n世界"), DuplicateKey("你好世\xE3\x80\x80界"));
    EXPECT_NE(DuplicateKey("你好"), DuplicateKey("你们好"));
}

TEST(JokeText, CrLfForTheDesktopProgram) {
    EXPECT_EQ(WithCrLf("a\nb\n\nc"), "a\r\nb\r\n\r\nc");
}

TEST(Html, EscapesEveryMarkupCharacter) {
    EXPECT_EQ(EscapeHtml("<a href=\"x\">Tom & 'Jerry'</a>"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
    EXPECT_EQ(EscapeHtml("笑话"), "笑话");
}

}  // namespace
}  // namespace jokeserver
