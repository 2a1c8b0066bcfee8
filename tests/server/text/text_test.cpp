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

// Format and bidi characters, which the code page has no bytes for.
constexpr const char* kInvisible[] = {
    "\xE2\x80\x8B",  // U+200B zero width space
    "\xEF\xBB\xBF",  // U+FEFF byte order mark
    "\xC2\xAD",      // U+00AD soft hyphen
    "\xE2\x81\xA0",  // U+2060 word joiner
    "\xE2\x80\xAE",  // U+202E right-to-left override
};

TEST(Gbk, RefusesInvisibleCharactersInsteadOfDroppingThem) {
    for (const char* invisible : kInvisible) {
        EXPECT_FALSE(EncodeGbk(std::string("笑") + invisible + "话")) << invisible;
    }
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
    testing::Values(
        NormalizeCase{"crlf", "a\r\nb", "a\nb"}, NormalizeCase{"lone cr", "a\rb", "a\nb"},
        NormalizeCase{"trailing spaces", "a  \t\nb ", "a\nb"},
        NormalizeCase{"blank lines at ends", "\n\n  \na\n\nb\n\n", "a\n\nb"},
        NormalizeCase{"ideographic spaces",
                      "\xE3\x80\x80"
                      "a\xE3\x80\x80",
                      "a"},
        NormalizeCase{"inner indentation kept", "a\n  b", "a\n  b"},
        NormalizeCase{"only spaces", " \r\n\t ", ""},
        NormalizeCase{"decomposed accent composed", "Cafe\u0301", "Caf\u00E9"},
        NormalizeCase{"compatibility ideograph unified", "\uF92C", "\u90CE"},
        NormalizeCase{"no-break space", "a\u00A0b", "a b"},
        NormalizeCase{"typographic spaces", "a\u2002b\u202Fc\u205Fd", "a b c d"},
        NormalizeCase{"no-break spaces at line ends", "\u00A0a\u00A0\nb\u2003", "a\nb"},
        NormalizeCase{"ideographic indentation kept", "a\n\u3000\u3000b", "a\n\u3000\u3000b"},
        NormalizeCase{"fullwidth letters kept", "\uFF21\uFF22", "\uFF21\uFF22"},
        NormalizeCase{"no composing across a malformed byte", "e\xFF\u0301", "e\xFF\u0301"}),
    testsupport::RowName());

TEST(JokeText, DuplicateKeyIgnoresSpacing) {
    EXPECT_EQ(DuplicateKey("你 好\n世界"), DuplicateKey("你好世\xE3\x80\x80界"));
    EXPECT_NE(DuplicateKey("你好"), DuplicateKey("你们好"));
}

TEST(JokeText, DuplicateKeyIgnoresWidthCaseAndCompatibilityForms) {
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        bool same;
    } cases[] = {
        {"fullwidth letters and digits", "\uFF21\uFF22\uFF23 \uFF11\uFF12\uFF13", "ABC 123", true},
        {"letter case", "Hello 世界", "hELLO世界", true},
        {"fullwidth punctuation", "好，吗？", "好,吗?", true},
        {"ellipsis", "然后\u2026", "然后...", true},
        {"ideograph and its compatibility form", "\u90CE", "\uF92C", true},
        {"other ideographs", "你好", "您好", false},
        {"other letters", "ABC", "ABD", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DuplicateKey(c.a) == DuplicateKey(c.b), c.same) << c.name;
    }
    // NFKC spells U+00B4 as a space and a combining acute; without the space
    // the mark composes with the letter before it.
    std::string key = DuplicateKey("e\u00B4 x");
    EXPECT_EQ(key, "\u00E9x");
    EXPECT_EQ(DuplicateKey(key), key) << "a key is its own key";
}

TEST(Gbk, NamesTheFirstCharacterWithoutAGbkForm) {
    EXPECT_EQ(FirstCharacterWithoutGbk("笑话 abc"), std::nullopt);
    EXPECT_EQ(FirstCharacterWithoutGbk("笑\U0001F600\u00A0"), U'\U0001F600');
    EXPECT_EQ(FirstCharacterWithoutGbk("a\u00A0\U0001F600"), U'\u00A0');
    EXPECT_EQ(FirstCharacterWithoutGbk("x\u0301"), U'\u0301');
    EXPECT_EQ(FirstCharacterWithoutGbk("a\xFF\U0001F600"), std::nullopt) << "malformed";
    EXPECT_EQ(EncodeUtf8(U'\U0001F600'), "\U0001F600");
    EXPECT_EQ(EncodeUtf8(U'a'), "a");
    EXPECT_EQ(EncodeUtf8(static_cast<char32_t>(0xD800)), "\uFFFD");
}

TEST(JokeText, InvisibleCharactersAreStrippedBeforeTheDuplicateKey) {
    for (const char* invisible : kInvisible) {
        std::string text = std::string(invisible) + "同一个" + invisible + "笑话\n" + invisible;
        EXPECT_EQ(NormalizeJokeText(text), "同一个笑话") << invisible;
    }
    EXPECT_EQ(NormalizeJokeText("a\xE2\x80\xAE\xFF"), "a\xFF") << "malformed bytes stay";
}

// Malformed bytes on both sides of a stripped character must not join into a new one.
TEST(JokeText, StrippingJoinsNoMalformedBytesIntoAnInvisibleCharacter) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"U+202E around U+200B", "a\xE2\xE2\x80\x8B\x80\xAE", "a"},
        {"U+0601 around U+0601",
         "ab\xD8\xD8\x81\x81"
         "c",
         "abc"},
        {"nested twice", "\xE2\xE2\xE2\x80\x8B\x80\x8B\x80\xAE", ""},
        {"joined into a visible character", "\xE4\xE2\x80\x8B\xB8\x80", "\xE4\xB8\x80"},
    };
    for (const Case& c : cases) {
        std::string normalized = NormalizeJokeText(c.input);
        EXPECT_EQ(normalized, c.expected) << c.name;
        EXPECT_EQ(NormalizeJokeText(normalized), normalized) << c.name;
    }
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
