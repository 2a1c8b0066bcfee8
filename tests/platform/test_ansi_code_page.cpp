#include "platform/AnsiCodePage.h"

#include <gtest/gtest.h>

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

class AnsiDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(AnsiDecode, DecodesAsCodePage936) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(AnsiCodePage::ToUnicode(c.bytes), c.text) << c.name;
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
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

TEST(AnsiEncode, EncodesAndSubstitutesQuestionMark) {
    EXPECT_EQ(AnsiCodePage::FromUnicode(u"你好, joke"), QByteArray("\xC4\xE3\xBA\xC3, joke"));
    // Hangul and an emoji are not in code page 936.
    EXPECT_EQ(AnsiCodePage::FromUnicode(u"a한b😀c"),
              QByteArray(kSystemConversion ? "a?b??c" : "a?b?c"));
    EXPECT_EQ(AnsiCodePage::FromUnicode(u""), QByteArray());
    // A lone surrogate is not text either.
    const char16_t lone[] = {u'x', 0xD800, u'y'};
    EXPECT_EQ(AnsiCodePage::FromUnicode(QStringView(lone, 3)), QByteArray("x?y"));
}

TEST(AnsiDecode, PiecesSplitAnywhereDecodeAsTheWhole) {
    // Double-byte characters, ASCII, a bad pair and a lead byte at the end.
    const std::string whole =
        "\xC4\xE3"
        "a\xBA\xC3\r\n\x81 \xD0\xA6\x80\xC4";
    const QString expected = AnsiCodePage::ToUnicode(whole);
    for (std::size_t i = 0; i <= whole.size(); ++i) {
        for (std::size_t j = i; j <= whole.size(); ++j) {
            const std::vector<std::string> pieces{whole.substr(0, i), whole.substr(i, j - i),
                                                  whole.substr(j)};
            ASSERT_EQ(AnsiCodePage::ToUnicode(pieces), expected) << "split at " << i << ", " << j;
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
            const QString text = AnsiCodePage::ToUnicode(bytes);
            // Invalid pairs: the substitute (ICU's U+FFFD, the system's "?").
            if (text == QStringLiteral("\uFFFD") || text == QStringLiteral("?") ||
                text.size() != 1) {
                continue;
            }
            ASSERT_EQ(AnsiCodePage::FromUnicode(text), QByteArray::fromStdString(bytes))
                << std::hex << lead << " " << trail;
            ++checked;
        }
    }
    EXPECT_GT(checked, 21000);
}

}  // namespace
