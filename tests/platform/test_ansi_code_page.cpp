#include "platform/AnsiCodePage.h"

#include <gtest/gtest.h>

#include "RowName.h"

namespace {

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
    EXPECT_EQ(AnsiCodePage::ToUnicode(c.bytes), c.text) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiDecode,
    ::testing::Values(
        DecodeCase{"empty", "", QString()},
        DecodeCase{"ascii with CR LF kept", "a\r\nb\n", QStringLiteral("a\r\nb\n")},
        DecodeCase{"gbk", "\xC4\xE3\xBA\xC3", QStringLiteral("你好")},
        DecodeCase{"euro sign of the windows table", "\x80", QStringLiteral("€")},
        DecodeCase{"lead byte with an invalid trail", "a\x81 b", QStringLiteral("a\uFFFD b")},
        DecodeCase{"0xFF is private use in the windows table", "\xFF", QStringLiteral("\uF8F5")},
        DecodeCase{"lead byte at the end", "a\xC4", QStringLiteral("a\uFFFD")},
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
    EXPECT_EQ(AnsiCodePage::ToUnicode(c.pieces), c.text) << c.name;
    EXPECT_EQ(AnsiCodePage::ToUnicode(whole), c.text) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiDecodePieces,
    ::testing::Values(
        PiecesCase{
            "pair split after its lead byte", {"a\xC4", "\xE3\xBA\xC3"}, QStringLiteral("a你好")},
        PiecesCase{"every byte a piece", {"\xC4", "\xE3", "\xBA", "\xC3"}, QStringLiteral("你好")},
        PiecesCase{"empty piece inside a pair", {"\xC4", "", "\xE3"}, QStringLiteral("你")},
        PiecesCase{
            "lead byte ends the last piece", {"\xC4\xE3", "\xBA"}, QStringLiteral("你\uFFFD")}),
    testsupport::RowName());

TEST(AnsiEncode, EncodesAndSubstitutesQuestionMark) {
    EXPECT_EQ(AnsiCodePage::FromUnicode(u"你好, joke"), QByteArray("\xC4\xE3\xBA\xC3, joke"));
    // Hangul and an emoji are not in code page 936.
    EXPECT_EQ(AnsiCodePage::FromUnicode(u"a한b😀c"), QByteArray("a?b?c"));
    EXPECT_EQ(AnsiCodePage::FromUnicode(u""), QByteArray());
    // A lone surrogate is not text either.
    const char16_t lone[] = {u'x', 0xD800, u'y'};
    EXPECT_EQ(AnsiCodePage::FromUnicode(QStringView(lone, 3)), QByteArray("x?y"));
}

TEST(AnsiCodePage, RoundTripsEveryDoubleByteCharacter) {
    // Every valid GBK pair decodes to one character that encodes back to it.
    int checked = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
            const QString text = AnsiCodePage::ToUnicode(bytes);
            if (text == QStringLiteral("\uFFFD") || text.size() != 1) continue;
            ASSERT_EQ(AnsiCodePage::FromUnicode(text), QByteArray::fromStdString(bytes))
                << std::hex << lead << " " << trail;
            ++checked;
        }
    }
    EXPECT_GT(checked, 21000);
}

}  // namespace
