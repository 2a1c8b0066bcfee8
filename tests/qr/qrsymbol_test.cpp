// The encoder function the picture and the joke service share, on its own:
// linked without Qt, as the service links it.
#include "qr/qrsymbol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qrcode::EncodeSymbol;
using qrcode::TQRCodeFailure;
using qrcode::TQRSymbolSettings;

// Text the encoder keeps as one 8-bit segment whatever the mode hint: lower-case
// letters and code page 936 Chinese, no digits or capitals.
std::string EightBitText(std::size_t length) {
    static const std::string pattern = "quillomat joke \xB4\xD3\xC7\xB0\xD3\xD0\xD7\xF9";
    std::string text;
    while (text.size() < length) text += pattern;
    text.resize(length);
    return text;
}

struct VersionCase {
    const char* name;
    std::string text;
    int version;  // 0: no symbol
    TQRCodeFailure failure;
};

// With the QR page's settings: a version-23 symbol holds 1091 bytes of 8-bit
// text at level L and a version-40 one 2953; one byte more takes the next size.
TEST(QrSymbol, VersionAtEachCapacityAndOnePast) {
    const VersionCase cases[] = {
        {"one byte", "a", 1, {}},
        {"version 23 full", EightBitText(1091), 23, {}},
        {"one byte past version 23", EightBitText(1092), 24, {}},
        {"version 40 full", EightBitText(2953), 40, {}},
        {"one byte past version 40", EightBitText(2954), 0, TQRCodeFailure::TextTooLong},
        {"empty", "", 0, TQRCodeFailure::NoSymbol},
    };
    for (const VersionCase& c : cases) {
        TQRCodeFailure failure = TQRCodeFailure::BadGeometry;  // not one the encoder gives
        const qrcode::TQRCodeOwner code = EncodeSymbol(c.text, TQRSymbolSettings{}, &failure);
        if (c.version == 0) {
            EXPECT_EQ(code, nullptr) << c.name;
            EXPECT_EQ(failure, c.failure) << c.name;
            continue;
        }
        ASSERT_NE(code, nullptr) << c.name;
        EXPECT_EQ(qrcode::SymbolVersion(*code), c.version) << c.name;
        EXPECT_EQ(qrcode::SymbolWidth(*code), 17 + 4 * c.version) << c.name;
    }
}

// The same bytes as one 8-bit segment fit where the mode hint's segments do
// not: the encoder splits runs of digits off, and each segment costs a header.
TEST(QrSymbol, DigitRunsCostMoreThanTheirBytes) {
    const std::string text = EightBitText(1082) + "123456abc";
    TQRCodeFailure failure{};
    TQRSymbolSettings eightBit;
    eightBit.EightBit = true;
    const qrcode::TQRCodeOwner whole = EncodeSymbol(text, eightBit, &failure);
    const qrcode::TQRCodeOwner split = EncodeSymbol(text, TQRSymbolSettings{}, &failure);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(qrcode::SymbolVersion(*whole), 23);
    EXPECT_EQ(qrcode::SymbolVersion(*split), 24);
}

TEST(QrSymbol, ModulesAreWidthSquaredWithFinderPatternCorners) {
    TQRCodeFailure failure{};
    const qrcode::TQRCodeOwner code = EncodeSymbol("hello", TQRSymbolSettings{}, &failure);
    ASSERT_NE(code, nullptr);
    const int width = qrcode::SymbolWidth(*code);
    const unsigned char* modules = qrcode::SymbolModules(*code);
    ASSERT_EQ(width, 21);
    // The three finder patterns' outer corners are dark; the fourth corner is not a finder.
    EXPECT_EQ(modules[0] & 1, 1);
    EXPECT_EQ(modules[width - 1] & 1, 1);
    EXPECT_EQ(modules[(width - 1) * width] & 1, 1);
    EXPECT_EQ(modules[(width - 1) * width + 7] & 1, 0);  // the separator next to the finder
}

}  // namespace
