// The picture holder and the picture box.
#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <functional>
#include <stdexcept>

#include "BitmapHelpers.h"
#include "platform/Bitmap.h"
#include "platform/Image.h"
#include "platform/Picture.h"

namespace {

using testsupport::Fill;

// A bitmap class of its own, to see that the holder copies into the source's class.
class TTaggedBitmap : public TBitmap {
public:
    const char* ClassName() const override { return "TTaggedBitmap"; }
    // Gives the holder an empty bitmap of this class to copy into; the dynamic_cast in the first
    // test succeeds only when the held copy has this type.
    std::unique_ptr<TGraphic> NewInstance() const override {
        return std::make_unique<TTaggedBitmap>();
    }
};

// A bitmap that refuses every copy into it.
class TRefusingBitmap : public TBitmap {
public:
    void Assign(TPersistent*) override { throw std::runtime_error("refused"); }
    // The copy is made by the new object's Assign, so the new object must be of the refusing class
    // too, or nothing would throw.
    std::unique_ptr<TGraphic> NewInstance() const override {
        return std::make_unique<TRefusingBitmap>();
    }
};

// 2 x 2 pixels: red, green / blue, yellow.
void FourColours(TBitmap& bitmap) {
    // The size comes first, since the fills need pixels to land on. Each rectangle is x, y, width,
    // height: (1, 0, 1, 1) is the single pixel at the top right.
    bitmap.SetSize(2, 2);
    Fill(bitmap, QRect(0, 0, 1, 1), Qt::red);
    Fill(bitmap, QRect(1, 0, 1, 1), Qt::green);
    Fill(bitmap, QRect(0, 1, 1, 1), Qt::blue);
    Fill(bitmap, QRect(1, 1, 1, 1), Qt::yellow);
}

TEST(Picture, HoldsItsOwnCopyOfTheSourcesClass) {
    TTaggedBitmap source;
    FourColours(source);
    TPicture picture;
    int notices = 0;
    picture.OnChange = [&notices](TPersistent*) { ++notices; };

    picture.Assign(&source);

    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_NE(picture.Graphic(), &source);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TTaggedBitmap");
    EXPECT_NE(dynamic_cast<TTaggedBitmap*>(picture.Graphic()), nullptr);
    EXPECT_EQ(picture.Graphic()->Width(), 2);
    EXPECT_EQ(notices, 1);

    Fill(source, QRect(0, 0, 2, 2), Qt::black);  // the copy does not follow the source
    // The cast relies on the class check above. The row is read as 32-bit pixels, and its first
    // one was red when copied: black here would mean that source and copy share their pixels.
    const auto* held = static_cast<TBitmap*>(picture.Graphic());
    EXPECT_NE(reinterpret_cast<const QRgb*>(held->ScanLine(0))[0], qRgb(0, 0, 0));
}

TEST(Picture, KeepsTheOldGraphicWhenTheCopyThrows) {
    TBitmap good;
    FourColours(good);
    TPicture picture;
    picture.Assign(&good);
    // The address is kept, not the content: after the failed copy the very same object must still
    // be held, so the new graphic may replace it only once its copy has succeeded.
    TGraphic* before = picture.Graphic();
    int notices = 0;
    // Set after the first Assign, so that only a notice from the failed one would count.
    picture.OnChange = [&notices](TPersistent*) { ++notices; };

    TRefusingBitmap refusing;
    EXPECT_THROW(picture.Assign(&refusing), std::runtime_error);
    EXPECT_EQ(picture.Graphic(), before);
    EXPECT_EQ(notices, 0);
}

TEST(Picture, AssignsFromAnotherPictureAndClears) {
    TBitmap bitmap;
    FourColours(bitmap);
    TPicture first;
    first.Assign(&bitmap);
    TPicture second;
    // The source is a picture here, not a graphic: what gets copied is the graphic it holds, into
    // an object of the second picture's own.
    second.Assign(&first);
    ASSERT_NE(second.Graphic(), nullptr);
    EXPECT_NE(second.Graphic(), first.Graphic());
    EXPECT_EQ(second.Graphic()->Height(), 2);

    int notices = 0;
    second.OnChange = [&notices](TPersistent*) { ++notices; };
    // Null empties the picture, which counts as one change like any other assignment.
    second.Assign(nullptr);
    EXPECT_EQ(second.Graphic(), nullptr);
    EXPECT_EQ(notices, 1);
}

TEST(Picture, PassesOnTheChangesOfItsGraphic) {
    TBitmap bitmap;
    TPicture picture;
    picture.Assign(&bitmap);
    int notices = 0;
    picture.OnChange = [&notices](TPersistent*) { ++notices; };
    // The held graphic is changed directly, without going through the picture, so the notice can
    // only come from the graphic itself.
    static_cast<TBitmap*>(picture.Graphic())->SetSize(5, 5);
    EXPECT_EQ(notices, 1);
}

// One look at a 50 x 30 box holding the four-colour bitmap; the point is in the box's coordinates,
// not the bitmap's.
struct StretchCase {
    const char* name;
    bool stretch;
    QPoint point;
    QRgb expected;
};

TEST(Image, ShowsThePictureStretchedOrAtItsOwnSize) {
    const QRgb background = qRgb(1, 2, 3);
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255),
               yellow = qRgb(255, 255, 0);
    // Stretched, each bitmap pixel covers 25 x 15 box pixels: x 0 to 24 is the left column and y 0
    // to 14 the top row, so (24, 14) is still red and (25, 15) already yellow. This also shows
    // that the colours do not blend where they meet. At its own size the bitmap covers just (0, 0)
    // to (1, 1).
    for (const StretchCase& c : {
             StretchCase{"stretched top left", true, {0, 0}, red},
             StretchCase{"stretched top right", true, {49, 0}, green},
             StretchCase{"stretched bottom left", true, {0, 29}, blue},
             StretchCase{"stretched bottom right", true, {49, 29}, yellow},
             StretchCase{"stretched left of the middle", true, {24, 14}, red},
             StretchCase{"stretched right of the middle", true, {25, 15}, yellow},
             StretchCase{"own size", false, {1, 1}, yellow},
             StretchCase{"own size leaves the rest", false, {10, 10}, background},
         }) {
        TImage image;
        image.resize(50, 30);
        // The box gets a background colour that is in none of the bitmap's pixels, so a spot left
        // unpainted can be told from a painted one.
        QPalette palette = image.palette();
        palette.setColor(QPalette::Window, QColor(background));
        image.setPalette(palette);
        image.setAutoFillBackground(true);
        image.SetStretch(c.stretch);
        TBitmap bitmap;
        FourColours(bitmap);
        image.Picture()->Assign(&bitmap);

        // Grabbing renders the widget without showing it. The size check that follows keeps the
        // points meaningful, as a scaled screen would give a larger image.
        const QImage shown = image.grab().toImage();
        ASSERT_EQ(shown.size(), QSize(50, 30)) << c.name;
        // The mask drops the alpha byte and compares red, green and blue alone.
        EXPECT_EQ(shown.pixel(c.point) & 0xFFFFFF, c.expected & 0xFFFFFF) << c.name;
    }
}

// With a cell size, the picture is a grid of square cells shown centred on white,
// each cell the same whole number of pixels: the largest that fits the box.
TEST(Image, ShowsCellsAsWholePixelsCentredOnWhite) {
    const QRgb white = qRgb(255, 255, 255), red = qRgb(255, 0, 0), green = qRgb(0, 255, 0),
               blue = qRgb(0, 0, 255), yellow = qRgb(255, 255, 0);
    TBitmap bitmap;  // 2 x 2 cells of 3 x 3 pixels: red, green / blue, yellow
    bitmap.SetSize(6, 6);
    Fill(bitmap, QRect(0, 0, 3, 3), Qt::red);
    Fill(bitmap, QRect(3, 0, 3, 3), Qt::green);
    Fill(bitmap, QRect(0, 3, 3, 3), Qt::blue);
    Fill(bitmap, QRect(3, 3, 3, 3), Qt::yellow);
    TImage image;
    image.resize(51, 31);  // 15 pixels per cell fit: a 30 x 30 square, 10 / 11 and 0 / 1 aside
    image.SetStretch(true);
    // A cell size of 3 makes the 6 pixel wide bitmap 2 cells wide. The box has room for 51 / 2 =
    // 25 pixels per cell across but only 31 / 2 = 15 down, and the smaller number wins.
    image.SetCellSize(3);
    image.Picture()->Assign(&bitmap);
    const QImage shown = image.grab().toImage();
    ASSERT_EQ(shown.size(), QSize(51, 31));
    // The square covers x 10 to 39 and y 0 to 29, with the colours changing at x 25 and y 15. The
    // points lie right at these edges, so a shift by one pixel fails.
    const struct {
        const char* name;
        QPoint point;
        QRgb expected;
    } cases[] = {
        {"left of the square", {9, 0}, white},
        {"top left cell, first pixel", {10, 0}, red},
        {"top left cell, last pixel", {24, 14}, red},
        {"top right cell", {25, 14}, green},
        {"bottom left cell", {24, 15}, blue},
        {"bottom right cell, last pixel", {39, 29}, yellow},
        {"right of the square", {40, 29}, white},
        {"below the square", {39, 30}, white},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown.pixel(c.point) & 0xFFFFFF, c.expected & 0xFFFFFF) << c.name;
    }
}

TEST(Image, ReportsItsGraphicAndRepaintsWhenTheGraphicChanges) {
    TImage image;
    image.resize(20, 20);
    image.SetStretch(true);
    int paints = 0;
    struct PaintCounter : QObject {
        int& count;
        explicit PaintCounter(int& paints) : count(paints) {}
        // Returning false passes the event on, so the image still paints itself.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++count;
            return false;
        }
    } counter(paints);
    image.installEventFilter(&counter);
    TBitmap bitmap;
    FourColours(bitmap);
    image.Picture()->Assign(&bitmap);
    image.show();
    // The first paint arrives only through the event loop, and it must be over before the count is
    // taken as the starting point below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints > 0; }));
    ASSERT_NE(image.Graphic(), nullptr);
    EXPECT_EQ(image.Graphic(), image.Picture()->Graphic());

    const int before = paints;
    // Nothing here asks the widget to update, so a further paint has to follow from the bitmap's
    // own change notice.
    Fill(*static_cast<TBitmap*>(image.Graphic()), QRect(0, 0, 2, 2), Qt::white);
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints > before; })) << "no repaint after the change";
    // Looked at after the wait, since grabbing paints the widget too and would raise the count.
    // The point (10, 10) lies in the bottom right quarter, which was yellow before the fill.
    EXPECT_EQ(image.grab().toImage().pixel(10, 10) & 0xFFFFFF, 0xFFFFFFu);
    image.removeEventFilter(&counter);
}

}  // namespace
