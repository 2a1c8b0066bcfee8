#include "QStringPrinter.h"
#include "platform/AnsiCodePage.h"

#include <gtest/gtest.h>

#include "RowName.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#endif

namespace {

// Where the system's conversion and ICU's table part ways: Windows turns a
// lead byte with a bad trail byte into one "?" and writes a "?" for each half
// of a surrogate pair; ICU substitutes U+FFFD per bad byte and "?" per
// character.
#ifdef _WIN32
constexpr bool kSystemConversion = true;
#else
constexpr bool kSystemConversion = false;
#endif

struct DecodeCase {
    const char* name;
    std::string bytes;
    QString text;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class AnsiDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(AnsiDecode, DecodesAsCodePage936) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(ansicodepage::ToUnicode(c.bytes), c.text) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiDecode,
    ::testing::Values(
        DecodeCase{"empty", "", QString()},
        DecodeCase{"ascii with CR LF kept", "a\r\nb\n", QStringLiteral("a\r\nb\n")},
        DecodeCase{"gbk", "\xC4\xE3\xBA\xC3", QStringLiteral("你好")},
        DecodeCase{"euro sign of the windows table", "\x80", QStringLiteral("€")},
        DecodeCase{"lead byte with an invalid trail", "a\x81 b",
                   kSystemConversion ? QStringLiteral("a?b") : QStringLiteral("a\uFFFD b")},
        DecodeCase{"0xFF is private use in the windows table", "\xFF", QStringLiteral("\uF8F5")},
        DecodeCase{"lead byte at the end", "a\xC4",
                   kSystemConversion ? QStringLiteral("a?") : QStringLiteral("a\uFFFD")},
        DecodeCase{"zero byte kept", std::string("a\0b", 3), QString::fromUtf16(u"a\0b", 3)},
        // UTF-8 read as code page 936: "你好" in UTF-8 is E4 BD A0 E5 A5 BD.
        DecodeCase{"utf-8 read as gbk", "\xE4\xBD\xA0\xE5\xA5\xBD", QStringLiteral("浣犲ソ")}),
    testsupport::RowName());

// Bytes that arrive in pieces, split at awkward places.
struct PiecesCase {
    const char* name;
    std::vector<std::string> pieces;
    QString text;
};

void PrintTo(const PiecesCase& c, std::ostream* os) {
    *os << c.name;
}

class AnsiDecodePieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(AnsiDecodePieces, DecodeAsTheWholeDoes) {
    const PiecesCase& c = GetParam();
    std::string whole;
    for (const std::string& piece : c.pieces) whole += piece;
    EXPECT_EQ(ansicodepage::ToUnicode(c.pieces), c.text) << c.name;
    EXPECT_EQ(ansicodepage::ToUnicode(whole), c.text) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiDecodePieces,
    ::testing::Values(
        PiecesCase{
            "pair split after its lead byte", {"a\xC4", "\xE3\xBA\xC3"}, QStringLiteral("a你好")},
        PiecesCase{"every byte a piece", {"\xC4", "\xE3", "\xBA", "\xC3"}, QStringLiteral("你好")},
        PiecesCase{"empty piece inside a pair", {"\xC4", "", "\xE3"}, QStringLiteral("你")},
        PiecesCase{"lead byte ends the last piece",
                   {"\xC4\xE3", "\xBA"},
                   kSystemConversion ? QStringLiteral("你?") : QStringLiteral("你\uFFFD")}),
    testsupport::RowName());

TEST(AnsiEncode, EncodesAndSubstitutesQuestionMark) {
    EXPECT_EQ(ansicodepage::FromUnicode(u"你好, joke"), QByteArray("\xC4\xE3\xBA\xC3, joke"));
    // Hangul and an emoji are not in code page 936.
    EXPECT_EQ(ansicodepage::FromUnicode(u"a한b😀c"),
              QByteArray(kSystemConversion ? "a?b??c" : "a?b?c"));
    EXPECT_EQ(ansicodepage::FromUnicode(u""), QByteArray());
    // A lone surrogate is not text either.
    const char16_t lone[] = {u'x', 0xD800, u'y'};
    EXPECT_EQ(ansicodepage::FromUnicode(QStringView(lone, 3)), QByteArray("x?y"));
}

// Invisible characters the code page lacks become "?" like every other one: the
// QR code must carry what code page 936 gives, not a shorter text. The system's
// conversion has best-fit mappings of its own (a soft hyphen becomes "-").
TEST(AnsiEncode, SubstitutesInvisibleCharactersToo) {
    const struct {
        const char* name;
        char16_t ch;
        const char* system;
    } cases[] = {
        {"zero width space", 0x200B, "a?b"}, {"zero width joiner", 0x200D, "a?b"},
        {"byte order mark", 0xFEFF, "a?b"},  {"soft hyphen", 0x00AD, "a-b"},
        {"word joiner", 0x2060, "a?b"},      {"variation selector 16", 0xFE0F, "a?b"},
    };
    for (const auto& c : cases) {
        const char16_t text[] = {u'a', c.ch, u'b'};
        EXPECT_EQ(ansicodepage::FromUnicode(QStringView(text, 3)),
                  QByteArray(kSystemConversion ? c.system : "a?b"))
            << c.name;
    }
}

TEST(AnsiDecode, PiecesSplitAnywhereDecodeAsTheWhole) {
    // Double-byte characters, ASCII, a bad pair and a lead byte at the end.
    const std::string whole =
        "\xC4\xE3"
        "a\xBA\xC3\r\n\x81 \xD0\xA6\x80\xC4";
    const QString expected = ansicodepage::ToUnicode(whole);
    for (std::size_t i = 0; i <= whole.size(); ++i) {
        for (std::size_t j = i; j <= whole.size(); ++j) {
            const std::vector<std::string> pieces{whole.substr(0, i), whole.substr(i, j - i),
                                                  whole.substr(j)};
            ASSERT_EQ(ansicodepage::ToUnicode(pieces), expected) << "split at " << i << ", " << j;
        }
    }
}

TEST(AnsiCodePage, RoundTripsEveryDoubleByteCharacter) {
    // Every valid GBK pair decodes to one character that encodes back to it.
    int checked = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
            const QString text = ansicodepage::ToUnicode(bytes);
            // Invalid pairs: the substitute (ICU's U+FFFD, the system's "?").
            if (text == QStringLiteral("\uFFFD") || text == QStringLiteral("?") ||
                text.size() != 1) {
                continue;
            }
            ASSERT_EQ(ansicodepage::FromUnicode(text), QByteArray::fromStdString(bytes))
                << std::hex << lead << " " << trail;
            ++checked;
        }
    }
    EXPECT_GT(checked, 21000);
}

#ifdef _WIN32
// The runs under another system code page name it: a locale the system did
// not take would otherwise pass them unnoticed.
TEST(AnsiCodePage, SystemCodePageIsTheOneAskedFor) {
    const char* asked = std::getenv("QUILLOMAT_TEST_ACP");
    if (asked == nullptr) GTEST_SKIP() << "no system code page asked for";
    EXPECT_EQ(::GetACP(), std::strtoul(asked, nullptr, 10));
}
#endif

}  // namespace
