// The bitmap stand-in: pixel layout, canvas, change notices, copying and saving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <functional>

#include "BitmapHelpers.h"
#include "RowName.h"
#include "platform/Bitmap.h"
#include "platform/Picture.h"

namespace {

using testing::Throws;
using testing::ThrowsMessage;
using testsupport::Fill;
using testsupport::TOther;

// Checks TBitmap from two sides: the raw row bytes that ScanLine hands out, and the picture that
// Draw paints into a QImage. A typical test sizes a bitmap, changes it through Fill or direct byte
// writes, then compares bits or drawn pixels. The one-bit tests go through MonoBitmap and, unless
// they set a table, rely on the default one, where bit 0 is black and bit 1 is white. Later tests
// cover the OnChange notices and the BMP bytes that SaveToStream writes, with Drawn as the
// reference for what a reader should get back.
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kWhite = qRgb(255, 255, 255);

// The bitmap as Draw paints it at its own size.
QImage Drawn(TBitmap& bitmap) {
    // The target has the bitmap's own size, so one bitmap pixel lands on one image pixel and no
    // scaling blurs the comparison.
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    // No test expects magenta, so a pixel that Draw leaves unpainted fails the comparison instead
    // of passing as black.
    image.fill(Qt::magenta);
    QPainter painter(&image);
    bitmap.Draw(painter, image.rect());
    return image;
}

// The callers pass a fresh, empty bitmap, so the format is switched before there are pixels to
// convert. The result is the address of the argument; the caller keeps ownership.
TBitmap* MonoBitmap(TBitmap& bitmap, int width, int height) {
    bitmap.SetPixelFormat(pf1bit);
    bitmap.SetSize(width, height);
    return &bitmap;
}

TEST(Bitmap, StartsEmptyInTrueColourWithABlackAndWhiteTable) {
    TBitmap bitmap;
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.Height(), 0);
    EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
    EXPECT_EQ(bitmap.ColorTable(), (QList<QRgb>{kBlack, kWhite}));
    EXPECT_STREQ(bitmap.ClassName(), "TBitmap");
}

TEST(BitmapMono, LeftmostPixelIsTheMostSignificantBitAndFillPicksTheNearestColour) {
    TBitmap bitmap;
    // Ten pixels need two bytes a row: pixels 0 to 7 fill the first, pixels 8 and 9 the top two
    // bits of the second.
    MonoBitmap(bitmap, 10, 2);
    EXPECT_EQ(bitmap.ScanLine(0)[0], 0x00) << "new pixels are colour 0";

    Fill(bitmap, QRect(1, 0, 8, 1), QColor(230, 230, 230));  // nearest: white, colour 1
    // Pixels 1 to 8 are white, so the first byte is 0111 1111 and pixel 8 sets the top bit of the
    // next one.
    EXPECT_EQ(bitmap.ScanLine(0)[0], 0x7F);
    // The mask keeps pixels 8 and 9 only; the six bits behind them belong to no pixel.
    EXPECT_EQ(bitmap.ScanLine(0)[1] & 0xC0, 0x80);
    EXPECT_EQ(bitmap.ScanLine(1)[0], 0x00);

    const QImage drawn = Drawn(bitmap);
    EXPECT_EQ(drawn.pixel(0, 0), kBlack);
    EXPECT_EQ(drawn.pixel(1, 0), kWhite);
    EXPECT_EQ(drawn.pixel(8, 0), kWhite);
    EXPECT_EQ(drawn.pixel(9, 0), kBlack);

    Fill(bitmap, QRect(2, 0, 3, 1), QColor(40, 40, 40));  // nearest: black, colour 0
    // Clearing pixels 2 to 4 takes 0x38 out of 0x7F, which leaves 0100 0111, or 0x47.
    EXPECT_EQ(bitmap.ScanLine(0)[0], 0x47);
}

TEST(BitmapMono, ColourTableDecidesWhatTheBitsShow) {
    TBitmap bitmap;
    MonoBitmap(bitmap, 8, 1);
    // The left four pixels get bit 1 and the right four bit 0, so with the table below they show
    // as blue and red.
    bitmap.ScanLine(0)[0] = 0xF0;
    bitmap.SetColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    const QImage drawn = Drawn(bitmap);
    EXPECT_EQ(drawn.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(drawn.pixel(7, 0), qRgb(255, 0, 0));
    // A one-bit pixel can pick entry 0 or entry 1, so a table with a single colour is refused.
    EXPECT_THROW(bitmap.SetColorTable({kBlack}), EInvalidGraphicOperation);
}

TEST(BitmapMono, FillIsClippedToTheBitmap) {
    TBitmap bitmap;
    // The width is no multiple of 8: the second byte holds five pixels, hence the mask 0xF8 below.
    MonoBitmap(bitmap, 13, 3);
    Fill(bitmap, QRect(-20, -20, 100, 100), Qt::white);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(bitmap.ScanLine(y)[0], 0xFF) << y;
        EXPECT_EQ(bitmap.ScanLine(y)[1] & 0xF8, 0xF8) << y;
    }
    Fill(bitmap, QRect(50, 50, 4, 4), Qt::black);  // wholly outside: nothing to do
    EXPECT_EQ(bitmap.ScanLine(2)[0], 0xFF);
}

TEST(Bitmap, ResizeKeepsThePixelsThatStayAndZeroesNewOnes) {
    TBitmap bitmap;
    MonoBitmap(bitmap, 10, 2);
    Fill(bitmap, QRect(0, 0, 10, 2), Qt::white);
    bitmap.SetSize(20, 3);
    const QImage drawn = Drawn(bitmap);
    // Pixel (9, 1) is the last corner of the old area, (10, 1) lies in the first new column and
    // (0, 2) in the new row. New bits are zero and so show colour 0, black.
    EXPECT_EQ(drawn.pixel(9, 1), kWhite);
    EXPECT_EQ(drawn.pixel(10, 1), kBlack);
    EXPECT_EQ(drawn.pixel(0, 2), kBlack);
}

TEST(Bitmap, PixelFormatConversionKeepsTheImage) {
    TBitmap bitmap;
    bitmap.SetSize(2, 1);
    Fill(bitmap, QRect(0, 0, 1, 1), QColor(20, 0, 0));
    Fill(bitmap, QRect(1, 0, 1, 1), QColor(250, 250, 200));
    bitmap.SetPixelFormat(pf1bit);
    // The dark pixel goes to black and the light one to white, so the top two bits are 01, which
    // is 0x40.
    EXPECT_EQ(bitmap.ScanLine(0)[0] & 0xC0, 0x40);
    // Going back to 32 bits cannot restore the first shades, as one bit kept only the choice
    // between the two table colours.
    bitmap.SetPixelFormat(pf32bit);
    const QImage drawn = Drawn(bitmap);
    EXPECT_EQ(drawn.pixel(0, 0), kBlack);
    EXPECT_EQ(drawn.pixel(1, 0), kWhite);
}

TEST(Bitmap, BadRowsAndSizesFailWithAnError) {
    TBitmap bitmap;
    // An empty bitmap has no rows, so even row 0 is out of range.
    EXPECT_THROW(bitmap.ScanLine(0), EInvalidGraphicOperation);
    MonoBitmap(bitmap, 4, 2);
    EXPECT_THROW(bitmap.ScanLine(-1), EInvalidGraphicOperation);
    EXPECT_THROW(bitmap.ScanLine(2), EInvalidGraphicOperation);
    EXPECT_THROW(bitmap.SetSize(-1, 2), EInvalidGraphicOperation);
    // This asks for 40,000,000,000 pixels; even at one bit each that is 5,000,000,000 bytes, more
    // than a 32-bit size can hold.
    EXPECT_THROW(bitmap.SetSize(200'000, 200'000), EInvalidGraphicOperation);
    EXPECT_EQ(bitmap.Width(), 4) << "a failed resize keeps the bitmap";
}

TEST(Bitmap, DrawStretchesIntoTheRectangle) {
    TBitmap bitmap;
    bitmap.SetSize(2, 2);
    Fill(bitmap, QRect(0, 0, 1, 1), Qt::red);
    Fill(bitmap, QRect(1, 0, 1, 1), Qt::green);
    Fill(bitmap, QRect(0, 1, 1, 1), Qt::blue);
    Fill(bitmap, QRect(1, 1, 1, 1), Qt::yellow);

    QImage target(40, 20, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter painter(&target);
    bitmap.Draw(painter, target.rect());
    painter.end();
    EXPECT_EQ(target.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(39, 0), qRgb(0, 255, 0));
    EXPECT_EQ(target.pixel(0, 19), qRgb(0, 0, 255));
    EXPECT_EQ(target.pixel(39, 19), qRgb(255, 255, 0));
    // Each source pixel becomes a block of 20 by 10. These two points touch the inner corner from
    // both sides, so any blending between neighbouring blocks would show here.
    EXPECT_EQ(target.pixel(19, 9), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(20, 10), qRgb(255, 255, 0));
}

TEST(Bitmap, AssignCopiesPixelsFormatAndTableIndependently) {
    TBitmap source;
    MonoBitmap(source, 9, 2);
    // The order is the reverse of the default table, so the copy can match only if Assign carries
    // the table over.
    source.SetColorTable({kWhite, kBlack});
    source.ScanLine(1)[0] = 0xA5;

    TBitmap copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.PixelFormat(), pf1bit);
    EXPECT_EQ(copy.ColorTable(), source.ColorTable());
    EXPECT_EQ(copy.Width(), 9);
    EXPECT_EQ(copy.ScanLine(1)[0], 0xA5);

    // Writing through the copy's row must not reach the source, even if the two shared pixel
    // memory until now.
    copy.ScanLine(1)[0] = 0x00;
    EXPECT_EQ(source.ScanLine(1)[0], 0xA5);

    copy.Assign(nullptr);
    EXPECT_TRUE(copy.Empty());
}

// The assignment is wrapped in a function so that it runs inside the matcher, which catches the
// exception and compares its type and whole text.
struct AssignErrorCase {
    const char* name;
    std::function<void()> assign;
    const char* message;
};

TEST(Assign, UnsupportedPairsFailWithBothClassNames) {
    TBitmap bitmap;
    TPicture picture;
    TOther other;
    for (const AssignErrorCase& c : {
             AssignErrorCase{"other to bitmap", [&] { bitmap.Assign(&other); },
                             "Cannot assign a TOther to a TBitmap"},
             AssignErrorCase{"bitmap to other", [&] { other.Assign(&bitmap); },
                             "Cannot assign a TBitmap to a TOther"},
             AssignErrorCase{"picture to bitmap", [&] { bitmap.Assign(&picture); },
                             "Cannot assign a TPicture to a TBitmap"},
             AssignErrorCase{"other to picture", [&] { picture.Assign(&other); },
                             "Cannot assign a TOther to a TPicture"},
             AssignErrorCase{"nil to other", [&] { other.Assign(nullptr); },
                             "Cannot assign a nil to a TOther"},
         }) {
        EXPECT_THAT(c.assign, ThrowsMessage<EConvertError>(c.message)) << c.name;
    }
}

// One action on the prepared bitmap, and whether OnChange has to fire for it.
struct NoticeCase {
    const char* name;
    std::function<void(TBitmap&)> action;
    bool reports;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const NoticeCase& c, std::ostream* os) {
    *os << c.name;
}

class BitmapNotices : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(BitmapNotices, ReachChangedAndOnChangeOnlyForRealChanges) {
    TBitmap bitmap;
    MonoBitmap(bitmap, 16, 4);
    int notices = 0;
    TPersistent* sender = nullptr;
    // Installed only after MonoBitmap has run, so the notices of the setup are not counted.
    bitmap.OnChange = [&](TPersistent* from) {
        ++notices;
        sender = from;
    };

    GetParam().action(bitmap);

    // Only "at least one" is checked, so an action may report more than once.
    EXPECT_EQ(notices > 0, GetParam().reports) << GetParam().name;
    if (GetParam().reports) {
        EXPECT_EQ(sender, &bitmap) << GetParam().name;
    }
}

// Each case starts from a 16 by 4 one-bit bitmap with the default table, and the "Same..." cases
// repeat exactly those values. Writing through ScanLine goes straight to memory, so it is expected
// to stay silent.
INSTANTIATE_TEST_SUITE_P(
    Changes, BitmapNotices,
    ::testing::Values(
        NoticeCase{"Resize", [](TBitmap& b) { b.SetSize(20, 4); }, true},
        NoticeCase{"Width", [](TBitmap& b) { b.SetWidth(17); }, true},
        NoticeCase{"Height", [](TBitmap& b) { b.SetHeight(5); }, true},
        NoticeCase{"SameSize", [](TBitmap& b) { b.SetSize(16, 4); }, false},
        NoticeCase{"PixelFormat", [](TBitmap& b) { b.SetPixelFormat(pf32bit); }, true},
        NoticeCase{"SamePixelFormat", [](TBitmap& b) { b.SetPixelFormat(pf1bit); }, false},
        NoticeCase{"ColorTable",
                   [](TBitmap& b) {
                       b.SetColorTable({kWhite, kBlack});
                   },
                   true},
        NoticeCase{"SameColorTable",
                   [](TBitmap& b) {
                       b.SetColorTable({kBlack, kWhite});
                   },
                   false},
        NoticeCase{"FillRect", [](TBitmap& b) { b.Canvas()->FillRect(QRect(0, 0, 2, 2)); }, true},
        NoticeCase{"BrushColourAlone", [](TBitmap& b) { b.Canvas()->Brush()->Color = Qt::red; },
                   false},
        NoticeCase{"ScanLineWrite", [](TBitmap& b) { b.ScanLine(3)[1] = 0x5A; }, false},
        NoticeCase{"Draw",
                   [](TBitmap& b) {
                       QImage target(4, 4, QImage::Format_RGB32);
                       QPainter painter(&target);
                       b.Draw(painter, target.rect());
                   },
                   false},
        NoticeCase{"AssignBitmap",
                   [](TBitmap& b) {
                       // The other bitmap is empty and in 32-bit format, so assigning it changes
                       // both size and format.
                       TBitmap other;
                       b.Assign(&other);
                   },
                   true},
        NoticeCase{"AssignNil", [](TBitmap& b) { b.Assign(nullptr); }, true}),
    testsupport::RowName());

TEST(BitmapSave, OneBitFileHasTheColourTableAndBottomUpPaddedRows) {
    TBitmap bitmap;
    MonoBitmap(bitmap, 10, 3);
    bitmap.ScanLine(0)[0] = 0xFF;  // top row: 8 white pixels, then 2 black
    bitmap.ScanLine(0)[1] = 0xFF;  // bits past the 10th pixel must not reach the file
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    bitmap.SaveToStream(buffer);
    const QByteArray bmp = buffer.data();

    // File header, info header, two table entries of four bytes, then three rows. Ten pixels take
    // two bytes, padded to four, which makes 74 bytes in all.
    ASSERT_EQ(bmp.size(), 14 + 40 + 8 + 3 * 4);
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    EXPECT_EQ(static_cast<unsigned char>(bmp[10]), 62u) << "pixel data offset";
    EXPECT_EQ(static_cast<unsigned char>(bmp[28]), 1u) << "bits per pixel";
    // Entries are stored as blue, green, red and a zero byte. The length is given because the text
    // contains zero bytes.
    EXPECT_EQ(bmp.mid(54, 8), QByteArray("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8));
    // Row 0 is the third row in the file, at 62 + 8 = 70. The second byte keeps pixels 8 and 9 and
    // has its other six bits cleared, so 0xFF becomes 0xC0.
    EXPECT_EQ(bmp.mid(62 + 2 * 4, 4), QByteArray("\xFF\xC0\x00\x00", 4)) << "top row stored last";

    const QImage read = QImage::fromData(bmp, "BMP");
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.depth(), 1);
    // Qt's reader swaps the entries so that its colour 0 is the lighter one; the
    // order in the file is checked on the raw bytes above.
    QList<QRgb> colours = read.colorTable();
    std::sort(colours.begin(), colours.end());
    EXPECT_EQ(colours, (QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
    // Converted to plain colours, the images compare equal whatever the order of the table
    // entries.
    EXPECT_EQ(read.convertToFormat(QImage::Format_RGB32), Drawn(bitmap));
}

TEST(BitmapSave, TrueColourReadsBack) {
    TBitmap bitmap;
    bitmap.SetSize(3, 2);
    Fill(bitmap, QRect(0, 0, 3, 2), QColor(10, 20, 30));
    // One odd pixel in the bottom right corner reveals swapped rows or columns, and three
    // different channel values reveal a swapped red and blue.
    Fill(bitmap, QRect(2, 1, 1, 1), QColor(200, 100, 50));
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    bitmap.SaveToStream(buffer);
    const QImage read = QImage::fromData(buffer.data(), "BMP");
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.convertToFormat(QImage::Format_RGB32), Drawn(bitmap));
}

TEST(BitmapSave, AStreamThatTakesNothingFailsWithAWriteError) {
    // Both formats are tried, since a one-bit file has a colour table to write as well.
    for (const TPixelFormat format : {pf1bit, pf32bit}) {
        TBitmap bitmap;
        bitmap.SetPixelFormat(format);
        bitmap.SetSize(4, 4);
        QBuffer readOnly;
        ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
        EXPECT_THROW(bitmap.SaveToStream(readOnly), EWriteError) << format;
    }
}

}  // namespace
