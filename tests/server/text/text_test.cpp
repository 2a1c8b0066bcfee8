// Joke text: GBK encoding, normalisation and HTML escaping.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <random>
#include <string>
#include <vector>

#include "GbkViaIconv.h"
#include "Repeat.h"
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
    // Empty text encodes to an empty string, which is a success and differs from the nullopt of a
    // refusal.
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

// The invisible character stands between two characters that do encode, so an encoder that skipped
// it would return a value and fail here.
TEST(Gbk, RefusesInvisibleCharactersInsteadOfDroppingThem) {
    for (const char* invisible : kInvisible) {
        EXPECT_FALSE(EncodeGbk(std::string("笑") + invisible + "话")) << invisible;
    }
}

TEST(Gbk, DecodesBackAndAgreesWithIconv) {
    std::string text = "每日一笑：“你好”——测试！";
    // Guards the dereferences below: a refusal ends the test here instead of reading an empty
    // optional.
    ASSERT_TRUE(EncodeGbk(text));
    EXPECT_EQ(*EncodeGbk(text), testsupport::GbkViaIconv(text));
    EXPECT_EQ(DecodeGbk(*EncodeGbk(text)), text);
}

struct NormalizeCase {
    const char* name;
    std::string input;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const NormalizeCase& c, std::ostream* os) {
    *os << c.name;
}

class NormalizeJokeTextTest : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeJokeTextTest, Normalizes) {
    EXPECT_EQ(NormalizeJokeText(GetParam().input), GetParam().expected) << GetParam().name;
}

// The cases pin canonical composition (NFC), not compatibility folding: U+F92C becomes U+90CE, its
// canonical equivalent, while fullwidth letters stay as they are. Ideographic spaces go at the
// ends of the text but stay as indentation of an inner line. In "ideographic spaces" the literal
// is split before the "a" because a hex escape would take that letter as another digit.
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

// Both spellings reduce to the same four characters, since a plain space, a line break and U+3000
// are all dropped. The second check shows that one more character still changes the key.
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
        // Comparing the equality with c.same lets one expectation serve both the pairs that must
        // match and those that must differ.
        EXPECT_EQ(DuplicateKey(c.a) == DuplicateKey(c.b), c.same) << c.name;
    }
    // NFKC spells U+00B4 as a space and a combining acute; without the space
    // the mark composes with the letter before it.
    std::string key = DuplicateKey("e\u00B4 x");
    // Traced: e, space, U+0301, space, x loses both spaces, and then e and U+0301 become U+00E9.
    // Without a second normalisation the key would keep the mark apart, and making a key of the
    // key would change it.
    EXPECT_EQ(key, "\u00E9x");
    EXPECT_EQ(DuplicateKey(key), key) << "a key is its own key";
}

// The answer follows text order: swapping the emoji and U+00A0 swaps the result. A nullopt has two
// meanings, text that encodes fully and malformed text, so it doesn't prove on its own that
// EncodeGbk will succeed.
TEST(Gbk, NamesTheFirstCharacterWithoutAGbkForm) {
    EXPECT_EQ(FirstCharacterWithoutGbk("笑话 abc"), std::nullopt);
    EXPECT_EQ(FirstCharacterWithoutGbk("笑\U0001F600\u00A0"), U'\U0001F600');
    EXPECT_EQ(FirstCharacterWithoutGbk("a\u00A0\U0001F600"), U'\u00A0');
    EXPECT_EQ(FirstCharacterWithoutGbk("x\u0301"), U'\u0301');
    EXPECT_EQ(FirstCharacterWithoutGbk("a\xFF\U0001F600"), std::nullopt) << "malformed";
    EXPECT_EQ(EncodeUtf8(U'\U0001F600'), "\U0001F600");
    EXPECT_EQ(EncodeUtf8(U'a'), "a");
    // A lone surrogate has no UTF-8 form, so the replacement character stands in for it.
    EXPECT_EQ(EncodeUtf8(static_cast<char32_t>(0xD800)), "\uFFFD");
}

TEST(JokeText, InvisibleCharactersAreStrippedBeforeTheDuplicateKey) {
    for (const char* invisible : kInvisible) {
        // Puts the character at the start, between two letters and alone on the last line. Once it
        // is stripped there, that line is blank and must be trimmed with its line break, so
        // stripping has to come before trimming.
        std::string text = std::string(invisible) + "同一个" + invisible + "笑话\n" + invisible;
        EXPECT_EQ(NormalizeJokeText(text), "同一个笑话") << invisible;
    }
    EXPECT_EQ(NormalizeJokeText("a\xE2\x80\xAE\xFF"), "a\xFF") << "malformed bytes stay";
}

// Malformed bytes on both sides of a stripped character must not join into a new one.
TEST(JokeText, StrippingJoinsNoMalformedBytesIntoAnInvisibleCharacter) {
    // In the first case the bytes are E2, E2 80 8B, 80 AE: removing U+200B from the middle leaves
    // E2 80 AE, which is U+202E and must go too. "nested twice" needs three such removals. In the
    // last case the bytes left over form U+4E00, a visible character, which stays.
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
        // Normalising again must change nothing; a strip that stopped after one pass would leave
        // an invisible character for this second call to remove.
        EXPECT_EQ(NormalizeJokeText(normalized), normalized) << c.name;
    }
}

std::string ByIcu(const icu::Normalizer2& form, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::string utf8;
    form.normalize(text, status).toUTF8String(utf8);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used in a
    // function that returns a string.
    EXPECT_TRUE(U_SUCCESS(status));
    return utf8;
}

// The duplicate key as ICU makes it on its own, marks ordered by insertion.
std::string DuplicateKeyByIcu(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2& fold = *icu::Normalizer2::getNFKCCasefoldInstance(status);
    icu::UnicodeString folded =
        icu::UnicodeString::fromUTF8(ByIcu(fold, icu::UnicodeString::fromUTF8(text)));
    icu::UnicodeString withoutSpaces;
    // Steps by code point, since a character above U+FFFF takes two UTF-16 units and a plain
    // increment would land in the middle of it.
    for (int32_t i = 0; i < folded.length(); i = folded.moveIndex32(i, 1)) {
        if (!u_isUWhiteSpace(folded.char32At(i))) withoutSpaces.append(folded.char32At(i));
    }
    return ByIcu(fold, withoutSpaces);
}

// Texts of letters and marks the normalisers must order, compose, decompose,
// fold or drop: marks of many classes, letters with marks of their own, marks
// that fold into letters (U+0345), characters that decompose into marks only
// (U+0344, U+0F73), vanish (U+034F under NFKC) or are a space and a mark
// (U+00A8, U+309B), Hangul jamo, Kannada vowel signs that compose backwards.
std::vector<std::string> MarkedTexts() {
    constexpr const char* kPieces[] = {
        "a",      "u",      "e",      "K",      "\u0301", "\u0308", "\u0316", "\u0327", "\u0334",
        "\u0345", "\u035D", "\u0344", "\u0F40", "\u0F71", "\u0F72", "\u0F73", "\u0F75", "\u1100",
        "\u1161", "\u11A8", "\uAC00", "\u304B", "\u3099", "\u309A", "\uFF9E", "\u00A8", "\u309B",
        "\u034F", "\u00E9", "\u01D8", "\u1E9B", "\u0130", "\u00DF", "\u1F80", "\u0313", "\u0342",
        "\u0CC6", "\u0CC2", "\u0CD5", "\u212B", "\uFB01", "\u05B0"};
    // The fixed seed gives the same texts on every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(20261217);
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
    std::vector<std::string> texts;
    // Eight lengths with 200 texts each make 1600 random texts, from single pieces to runs of 300;
    // the three long runs below come on top.
    for (size_t length : {1, 2, 3, 5, 8, 13, 40, 300}) {
        for (int i = 0; i < 200; ++i) {
            std::string text;
            for (size_t j = 0; j < length; ++j) text += kPieces[piece(random)];
            texts.push_back(text);
        }
    }
    // Long runs for the counting sort: blocks of decreasing class, classes in turn.
    texts.push_back("a" + testsupport::Repeat("\u0301", 100) + testsupport::Repeat("\u0316", 100) +
                    testsupport::Repeat("\u0334", 100));
    // U+0308 and U+0301 share combining class 230, so the sort must be stable: their order among
    // themselves decides the result.
    texts.push_back("u" + testsupport::Repeat("\u0308\u0316\u0345\u0301", 80));
    // Under NFKC each piece is a space and a mark. The duplicate key drops the spaces, which
    // leaves one run of 400 marks with no letter before it.
    texts.push_back(testsupport::Repeat("\u00A8\u309B", 200));
    return texts;
}

// The marks are ordered by a counting sort before ICU sees them; the text
// must come out as ICU alone makes it.
TEST(JokeText, NormalisesMarksAsIcuDoes) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2& nfc = *icu::Normalizer2::getNFCInstance(status);
    for (const std::string& text : MarkedTexts()) {
        // Plain NFC is a fair reference because the pieces hold no white space and none of the
        // characters in kInvisible, so no stripping or trimming comes into play.
        ASSERT_EQ(NormalizeJokeText(text), ByIcu(nfc, icu::UnicodeString::fromUTF8(text))) << text;
        ASSERT_EQ(DuplicateKey(text), DuplicateKeyByIcu(text)) << text;
    }
}

struct BoundCase {
    const char* name;
    std::string text;
    bool within;
};

void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

// At most 30 marks may follow one another. They are counted as decomposed, so 15 signs U+0F73 make
// 30 and pass while 16 make 32 and fail, and zero width spaces between marks don't break the run.
// A malformed byte or U+034F does, which is why 40 marks with a joiner after each are accepted.
class PostedTextBoundsTest : public testing::TestWithParam<BoundCase> {};

TEST_P(PostedTextBoundsTest, RefusesOnlyWhatNoJokeIs) {
    const BoundCase& c = GetParam();
    std::optional<std::string> posted = NormalizePostedText(c.text);
    // An assertion on has_value in both directions; only accepted text is then compared with
    // NormalizeJokeText, as a refusal carries no text.
    ASSERT_EQ(posted.has_value(), c.within) << c.name;
    if (posted) {
        EXPECT_EQ(*posted, NormalizeJokeText(c.text)) << c.name;
    }
}

// The second half takes the remainder, so 31 gives 15 and 16. U+0301 has a higher class than
// U+0316, so the marks start out of canonical order and must be sorted.
std::string MarksOnALetter(size_t count) {
    return "a" + testsupport::Repeat("\u0301", count / 2) +
           testsupport::Repeat("\u0316", count - count / 2);
}

// The byte limit is 3195, counted after stripping and trimming but before composition. A Kelvin
// sign takes 3 bytes and 1065 of them reach the limit, though each would shrink to a one-byte K.
// The last case holds 30000 bytes of droppable text before the joke and 21000 after it, yet passes
// because only the 3000 bytes of the joke count.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostedTextBoundsTest,
    testing::Values(BoundCase{"3195 bytes of Kelvin signs", testsupport::Repeat("\u212A", 1065),
                              true},
                    BoundCase{"3196 bytes", testsupport::Repeat("\u212A", 1065) + "a", false},
                    BoundCase{"30 marks", MarksOnALetter(30), true},
                    BoundCase{"31 marks", MarksOnALetter(31), false},
                    BoundCase{"15 Tibetan signs of two marks",
                              "\u0F40" + testsupport::Repeat("\u0F73", 15), true},
                    BoundCase{"16 Tibetan signs of two marks",
                              "\u0F40" + testsupport::Repeat("\u0F73", 16), false},
                    BoundCase{"31 marks between zero width spaces",
                              "a" + testsupport::Repeat("\u0301\u200B", 31), false},
                    BoundCase{"marks apart at a malformed byte",
                              MarksOnALetter(30) + "\xFF" + MarksOnALetter(30), true},
                    BoundCase{"marks apart at combining grapheme joiners",
                              "a" + testsupport::Repeat("\u0301\u034F", 40), true},
                    BoundCase{"a joke in what the rules drop",
                              testsupport::Repeat("\u200B\n\t \u3000\n", 3000) +
                                  testsupport::Repeat("笑", 1000) +
                                  testsupport::Repeat("\u00A0\u2003\r\n", 3000),
                              true}),
    testsupport::RowName());

// Each line break is converted by itself, so a blank line gives two CR LF pairs in a row.
TEST(JokeText, CrLfForTheDesktopProgram) {
    EXPECT_EQ(WithCrLf("a\nb\n\nc"), "a\r\nb\r\n\r\nc");
}

// The ampersands of the entities must not be escaped again: replacing & after < would turn &lt;
// into &amp;lt;.
TEST(Html, EscapesEveryMarkupCharacter) {
    EXPECT_EQ(EscapeHtml("<a href=\"x\">Tom & 'Jerry'</a>"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
    EXPECT_EQ(EscapeHtml("笑话"), "笑话");
}

}  // namespace
}  // namespace jokeserver
