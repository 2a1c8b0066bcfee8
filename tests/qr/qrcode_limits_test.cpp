// The QR code picture at its limits: texts longer than any symbol holds, and
// picture sizes that do not fit. The encoder's two entry points are wrapped at
// link time (--wrap), so the tests see whether the picture called them at all.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <QImage>
#include <QPainter>
#include <climits>
#include <string>

#include "QrHelpers.h"
#include "qr/qrcode.h"

namespace {
int encoderCalls = 0;
}

// The linker's names for the wrapped calls and the real ones (-Wl,--wrap).
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {
QRcode* __real_QRcode_encodeString(const char* string, int version, QRecLevel level,
                                   QRencodeMode hint, int casesensitive);
QRcode* __real_QRcode_encodeString8bit(const char* string, int version, QRecLevel level);

QRcode* __wrap_QRcode_encodeString(const char* string, int version, QRecLevel level,
                                   QRencodeMode hint, int casesensitive) {
    ++encoderCalls;
    return __real_QRcode_encodeString(string, version, level, hint, casesensitive);
}

QRcode* __wrap_QRcode_encodeString8bit(const char* string, int version, QRecLevel level) {
    ++encoderCalls;
    return __real_QRcode_encodeString8bit(string, version, level);
}
}
// NOLINTEND(readability-identifier-naming)

namespace {

using qrcode::EQRCodeError;
using qrcode::TQRCodeFailure;
using qrcode::TQRCodeGraphic;
using testsupport::EightBitText;

// The failure of asking the picture's width, or none.
std::string WidthFailure(TQRCodeGraphic& picture, int* width = nullptr) {
    try {
        const int asked = picture.Width();
        if (width != nullptr) *width = asked;
        return "none";
    } catch (const EQRCodeError& e) {
        switch (e.Failure()) {
            case TQRCodeFailure::NoSymbol:
                return "no symbol";
            case TQRCodeFailure::TextTooLong:
                return "too long";
            case TQRCodeFailure::OutOfMemory:
                return "out of memory";
            case TQRCodeFailure::BadGeometry:
                return "bad geometry";
        }
    }
    return "?";
}

struct CapacityCase {
    const char* name;
    qrcode::QRecLevel level;
    bool eightBit;
    std::string text;
    bool fits;
};

std::string Digits(std::size_t length) {
    std::string digits;
    while (digits.size() < length) digits += "3141592653";
    digits.resize(length);
    return digits;
}

// At the largest symbol's capacity the text is encoded; one byte more is refused
// as too long without the encoder being asked. Digits are the densest text the
// encoder knows, so the bound for mode hints is the numeric capacity.
TEST(QrCapacity, ATextOverTheLargestSymbolIsRefusedBeforeEncoding) {
    constexpr auto kL = qrcode::QR_ECLEVEL_L, kM = qrcode::QR_ECLEVEL_M, kQ = qrcode::QR_ECLEVEL_Q,
                   kH = qrcode::QR_ECLEVEL_H;
    const CapacityCase cases[] = {
        {"8-bit L at", kL, true, EightBitText(2953), true},
        {"8-bit L past", kL, true, EightBitText(2954), false},
        {"8-bit M at", kM, true, EightBitText(2331), true},
        {"8-bit M past", kM, true, EightBitText(2332), false},
        {"8-bit Q at", kQ, true, EightBitText(1663), true},
        {"8-bit Q past", kQ, true, EightBitText(1664), false},
        {"8-bit H at", kH, true, EightBitText(1273), true},
        {"8-bit H past", kH, true, EightBitText(1274), false},
        {"digits L at", kL, false, Digits(7089), true},
        {"digits L past", kL, false, Digits(7090), false},
        {"digits H at", kH, false, Digits(3057), true},
        {"digits H past", kH, false, Digits(3058), false},
        {"16 MiB joke", kL, false, EightBitText(16u << 20), false},
        {"16 MiB forced 8-bit", kL, true, EightBitText(16u << 20), false},
        // The encoder reads the text up to its first zero byte.
        {"long after a zero byte", kL, false, std::string("short", 6) + EightBitText(16u << 20),
         true},
    };
    for (const CapacityCase& c : cases) {
        TQRCodeGraphic picture;
        picture.SetLevel(c.level);
        picture.SetEightBit(c.eightBit);
        picture.SetText(c.text);
        encoderCalls = 0;
        int width = 0;
        EXPECT_EQ(WidthFailure(picture, &width), c.fits ? "none" : "too long") << c.name;
        EXPECT_EQ(encoderCalls, c.fits ? 1 : 0) << c.name;
        if (c.fits && c.text.size() < (1u << 20)) {
            EXPECT_EQ(width, (177 + 8) * 3) << c.name;
        }
    }
}

// Settings the encoder refuses outright keep the encoder's own failure, however
// long the text (found by fuzzing: a long text with an unsuitable mode hint).
TEST(QrCapacity, SettingsTheEncoderRefusesAreNotCalledTooLong) {
    TQRCodeGraphic hint;
    hint.SetEncodeMode(qrcode::QR_MODE_NUM);
    hint.SetText(Digits(8000));
    EXPECT_EQ(WidthFailure(hint), "no symbol");
    TQRCodeGraphic level;
    level.SetLevel(static_cast<qrcode::QRecLevel>(4));
    level.SetText(Digits(8000));
    EXPECT_EQ(WidthFailure(level), "no symbol");
}

TEST(QrCapacity, TheQrPageRefusalOfAHugeJokeLeavesTheHolderEmpty) {
    TQRCodeGraphic huge;
    huge.SetText(EightBitText(16u << 20));
    encoderCalls = 0;
    TQRCodeGraphic shown;
    try {
        shown.Assign(&huge);
        ADD_FAILURE() << "a 16 MiB text was painted";
    } catch (const EQRCodeError& e) {
        EXPECT_EQ(e.Failure(), TQRCodeFailure::TextTooLong);
    }
    EXPECT_EQ(encoderCalls, 0);
}

struct SizeCase {
    const char* name;
    std::int32_t blockSize;
    std::int32_t margin;
    std::string failure;
    int width;
};

// (symbol width + 2 Margin) x BlockSize must fit an int; a version-1 symbol is 21
// modules wide. Under the sanitizers an overflow here is an error of its own.
TEST(QrGeometry, PictureSizesThatDoNotFitAnIntAreBadGeometry) {
    const int largestBlock = INT_MAX / 21;
    const SizeCase cases[] = {
        {"found by fuzzing", INT_MAX, INT_MAX, "bad geometry", 0},
        {"huge margin", 1, INT_MAX, "bad geometry", 0},
        {"huge block", INT_MAX, 0, "bad geometry", 0},
        {"largest side that fits", largestBlock, 0, "none", 21 * largestBlock},
        {"one block more", largestBlock + 1, 0, "bad geometry", 0},
        {"huge negative margin", 3, INT_MIN, "bad geometry", 0},
    };
    for (const SizeCase& c : cases) {
        TQRCodeGraphic picture;
        picture.SetText("hello");
        picture.SetBlockSize(c.blockSize);
        picture.SetMargin(c.margin);
        int width = 0;
        EXPECT_EQ(WidthFailure(picture, &width), c.failure) << c.name;
        if (c.failure == "none") {
            EXPECT_EQ(width, c.width) << c.name;
        }
    }
}

// A size that fits an int but not memory is the picture's own BadGeometry error,
// not the bitmap's.
TEST(QrGeometry, APictureTooLargeToAllocateIsBadGeometry) {
    for (const std::int32_t blockSize : {4'000, 100'000, INT_MAX / 21}) {
        TQRCodeGraphic picture;
        picture.SetText("hello");
        picture.SetBlockSize(blockSize);
        TQRCodeGraphic shown;
        try {
            shown.Assign(&picture);
            ADD_FAILURE() << blockSize << ": painted";
        } catch (const EQRCodeError& e) {
            EXPECT_EQ(e.Failure(), TQRCodeFailure::BadGeometry) << blockSize;
        } catch (const std::exception& e) {
            ADD_FAILURE() << blockSize << ": " << e.what();
        }
    }
}

}  // namespace
