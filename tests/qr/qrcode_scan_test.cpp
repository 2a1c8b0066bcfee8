// The pictures scan and have the promised geometry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <algorithm>

#include "QrHelpers.h"
#include "RowName.h"
#include "qr/qrcode.h"

using namespace qrcode;

namespace {

using testing::Property;
using testing::Throws;
using testsupport::DrawnPicture;
using testsupport::EightBitText;
using testsupport::IsBlack;
using testsupport::ScanQrCodes;

struct ScanCase {
    const char* name;
    std::string text;
    bool eightBit;
    bool caseSensitive;
    // Kept apart from text because a scan need not give back the input: with caseSensitive off,
    // "knock knock" comes back as "KNOCK KNOCK".
    std::string expected;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class QrScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(QrScan, DecodesToTheTextBytes) {
    const ScanCase& c = GetParam();
    TQRCodeGraphic picture;
    picture.SetText(c.text);
    picture.SetEightBit(c.eightBit);
    picture.SetCaseSensitive(c.caseSensitive);

    const std::vector<std::string> found = ScanQrCodes(DrawnPicture(picture));

    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0], c.expected) << c.name;
}

const std::string kAscii = "Why did the chicken cross the road? 42!";
// "从前有座山，山里有座庙。" in code page 936.
const std::string kGbk =
    "\xB4\xD3\xC7\xB0\xD3\xD0\xD7\xF9\xC9\xBD\xA3\xAC\xC9\xBD\xC0\xEF\xD3\xD0"
    "\xD7\xF9\xC3\xED\xA1\xA3";
// "乤亃薬蘭" : every second byte is a lower-case ASCII letter.
const std::string kGbkLowerTrail = "\x81\x61\x81\x7A\xCB\x61\xCC\x6D";

// EightBitText has no digits and no capitals, so the hinted rows cannot save bits by switching
// mode and meet the same limit as the forced 8-bit ones. A version 40 symbol at level L holds 2956
// data bytes, or 23648 bits; 2953 text bytes take 4 mode bits, 16 length bits and 23624 data bits,
// 23644 together.
INSTANTIATE_TEST_SUITE_P(
    Texts, QrScan,
    ::testing::Values(
        ScanCase{"ascii", kAscii, false, true, kAscii},
        ScanCase{"ascii_eight_bit", kAscii, true, true, kAscii},
        ScanCase{"gbk", kGbk, false, true, kGbk},
        ScanCase{"gbk_lower_case_trail_bytes", kGbkLowerTrail + kGbk, false, true,
                 kGbkLowerTrail + kGbk},
        ScanCase{"gbk_lower_case_trail_bytes_eight_bit", kGbkLowerTrail, true, true,
                 kGbkLowerTrail},
        ScanCase{"case_insensitive_upper_cases_ascii", "knock knock", false, false, "KNOCK KNOCK"},
        ScanCase{"version_40_full", EightBitText(2953), false, true, EightBitText(2953)},
        ScanCase{"version_40_full_eight_bit", EightBitText(2953), true, true, EightBitText(2953)}),
    testsupport::RowName());

// The 2954th byte brings the need to 23652 bits, four more than there are. The same picture has
// just held a full symbol, so the longer text must also drop that symbol; a width kept from it
// would hide the failure.
TEST(QrCapacity, OneByteMoreThanVersion40HoldsGivesNoSymbol) {
    for (const bool eightBit : {false, true}) {
        TQRCodeGraphic picture;
        picture.SetEightBit(eightBit);
        picture.SetText(EightBitText(2953));
        EXPECT_EQ(picture.Width(), (177 + 8) * 3) << "eightBit=" << eightBit;

        picture.SetText(EightBitText(2954));
        EXPECT_THAT(
            [&] { (void)picture.Width(); },
            Throws<EQRCodeError>(Property(&EQRCodeError::Failure, TQRCodeFailure::TextTooLong)))
            << "2954 bytes, eightBit=" << eightBit;
    }
}

// "hello" fits version 1, which is 21 modules wide: (21 + 2 * 4) * 3 = 87 pixels. The margin takes
// pixels 0 to 11 and 75 to 86, the symbol 12 to 74.
TEST(QrGeometry, Version1WithDefaultsIs87PixelsWithA12PixelWhiteBorder) {
    TQRCodeGraphic picture;
    picture.SetText("hello");
    ASSERT_EQ(picture.Width(), 87);
    ASSERT_EQ(picture.Height(), 87);

    const QImage drawn = DrawnPicture(picture);
    for (int y = 0; y < 87; ++y) {
        for (int x = 0; x < 87; ++x) {
            const bool border = x < 12 || y < 12 || x >= 75 || y >= 75;
            if (border) {
                ASSERT_FALSE(IsBlack(drawn, x, y)) << "border pixel " << x << "," << y;
            }
        }
    }
    // The corners of the three finder patterns sit right inside the border.
    EXPECT_TRUE(IsBlack(drawn, 12, 12));
    EXPECT_TRUE(IsBlack(drawn, 74, 12));
    EXPECT_TRUE(IsBlack(drawn, 12, 74));
    // The bottom right corner has no finder pattern. Its last module carries data, so it is light
    // for this text and these settings; another text or level can turn it dark.
    EXPECT_FALSE(IsBlack(drawn, 74, 74));
}

TEST(QrGeometry, WithoutMarginTheLastColumnReachesTheRightEdgeOnEveryPixelRow) {
    TQRCodeGraphic picture;
    picture.SetText("hello");
    picture.SetMargin(0);
    const QImage drawn = DrawnPicture(picture);
    ASSERT_EQ(drawn.width(), 63);

    // Last module column: rows 0-6 belong to the dark edge of the top-right finder
    // pattern, row 7 to its light separator.
    for (int moduleRow = 0; moduleRow <= 7; ++moduleRow) {
        // Column 62 is the last pixel of module 20, as 21 * 3 = 63. Looking at all three pixel
        // rows of a module catches a row that is cut short at the edge or not repeated downwards.
        for (int pixelRow = moduleRow * 3; pixelRow < moduleRow * 3 + 3; ++pixelRow) {
            EXPECT_EQ(IsBlack(drawn, 62, pixelRow), moduleRow < 7) << "pixel row " << pixelRow;
        }
    }
    EXPECT_EQ(ScanQrCodes(drawn), std::vector<std::string>{"hello"});
}

struct BlockCase {
    int blockSize;
    int margin;
};

// A module row starts at bit blockSize * margin modulo 8. Block size 3 with margins 0 to 5 gives
// 0, 3, 6, 1, 4 and 7, and block size 1 adds the missing 2 and 5.
std::vector<BlockCase> BlockCases() {
    std::vector<BlockCase> cases;
    for (int blockSize = 1; blockSize <= 9; ++blockSize) {
        for (int margin = 0; margin <= 5; ++margin) cases.push_back({blockSize, margin});
    }
    // The largest blocks that are still queued whole, and the first painted pixel by pixel.
    for (const BlockCase c : {BlockCase{56, 1}, BlockCase{57, 0}, BlockCase{57, 3}}) {
        cases.push_back(c);
    }
    return cases;
}

// Every picture is the one-pixel module grid blown up: each module a BlockSize square,
// the quiet zone white. Covers every bit offset a module row can start at.
TEST(QrGeometry, ModulesAreBlockSizeSquaresInsideTheQuietZone) {
    const std::string text = "The same joke, drawn at every size.";
    TQRCodeGraphic reference;
    reference.SetText(text);
    reference.SetBlockSize(1);
    reference.SetMargin(0);
    const QImage grid = DrawnPicture(reference);
    const int modules = grid.width();

    for (const BlockCase c : BlockCases()) {
        TQRCodeGraphic picture;
        picture.SetText(text);
        picture.SetBlockSize(c.blockSize);
        picture.SetMargin(c.margin);
        const QImage drawn = DrawnPicture(picture);
        const int side = (modules + 2 * c.margin) * c.blockSize;
        ASSERT_EQ(drawn.width(), side) << "block " << c.blockSize << " margin " << c.margin;
        for (int y = 0; y < side; ++y) {
            const uchar* line = drawn.constScanLine(y);
            const int my = y / c.blockSize - c.margin;
            for (int x = 0; x < side; ++x) {
                // With block size 3 and margin 4, pixel 11 gives 3 - 4 = -1, still quiet zone, and
                // pixel 12 gives 0, the first module. The margin is subtracted after the division,
                // so truncation towards zero never meets a negative number.
                const int mx = x / c.blockSize - c.margin;
                const bool inside = mx >= 0 && my >= 0 && mx < modules && my < modules;
                const bool expected = inside && IsBlack(grid, mx, my);
                ASSERT_EQ(line[x] < 128, expected) << "block " << c.blockSize << " margin "
                                                   << c.margin << " pixel " << x << "," << y;
            }
        }
    }
    // The loop compares pictures only with one another, so the reference itself has to be shown to
    // be a readable symbol. Scaling by a whole factor with Qt's default fast transformation
    // repeats pixels and leaves the modules sharp.
    EXPECT_EQ(ScanQrCodes(grid.scaled(modules * 4, modules * 4)), std::vector<std::string>{text});
}

TEST(QrSaveToStream, WritesAOneBitBmpWithBlackThenWhiteThatScans) {
    TQRCodeGraphic picture;
    picture.SetText("saved joke");
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    picture.SaveToStream(buffer);
    const QByteArray bmp = buffer.data();

    // A 14-byte file header, a 40-byte info header and two 4-byte colour entries make 62 bytes.
    // The bit count is therefore at 14 + 14 = 28 and the colour table at 54.
    ASSERT_GE(bmp.size(), 62);
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    EXPECT_EQ(static_cast<unsigned char>(bmp[28]), 1u) << "bits per pixel";
    EXPECT_EQ(bmp.mid(54, 8), QByteArray("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8))
        << "colour table: black, then white";

    const QImage read = QImage::fromData(bmp, "BMP");
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.depth(), 1);
    // Qt's reader swaps the entries so that its colour 0 is the lighter one; the
    // order in the file is checked on the raw bytes above.
    QList<QRgb> colours = read.colorTable();
    std::sort(colours.begin(), colours.end());
    EXPECT_EQ(colours, (QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
    EXPECT_EQ(read.size(), QSize(picture.Width(), picture.Height()));
    // Converting to grey resolves the colour indices first, so the reader's swapped table does not
    // matter and the comparison is of visible colours.
    EXPECT_EQ(read.convertToFormat(QImage::Format_Grayscale8), DrawnPicture(picture));
    EXPECT_EQ(ScanQrCodes(read), std::vector<std::string>{"saved joke"});
}

}  // namespace
