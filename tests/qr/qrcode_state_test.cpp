// Settings, the stale / encoded / current states, copying and failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <functional>

#include "BitmapHelpers.h"
#include "QrHelpers.h"
#include "RowName.h"
#include "platform/Picture.h"
#include "qr/qrcode.h"

using namespace qrcode;

namespace {

using testing::AllOf;
using testing::Property;
using testing::StrEq;
using testing::Throws;
using testing::ThrowsMessage;
using testsupport::DrawnPicture;
using testsupport::EightBitText;
using testsupport::ScanQrCodes;
using testsupport::TOther;

// The four combinations of RedrawNeeded and HasCode. FailedRender is the odd one: no redraw is
// pending although there is no symbol, because a render was tried and failed.
enum class State { Stale, EncodedNotPainted, Current, FailedRender };

// Reads the two flags and nothing else. Asking for Width or Height here would encode a stale
// picture and so change the state being observed.
State StateOf(const TQRCodeGraphic& picture) {
    if (picture.RedrawNeeded()) return picture.HasCode() ? State::EncodedNotPainted : State::Stale;
    return picture.HasCode() ? State::Current : State::FailedRender;
}

// The target is far smaller than a symbol on purpose: what counts is that Draw brings the picture
// up to date, not what lands in the image. An exception from the render passes through to the
// caller.
void Paint(TQRCodeGraphic& picture) {
    QImage target(8, 8, QImage::Format_RGB32);
    QPainter painter(&target);
    picture.Draw(painter, target.rect());
}

// A picture with a current symbol and bitmap.
void MakeCurrent(TQRCodeGraphic& picture, const std::string& text = "knock knock") {
    picture.SetText(text);
    Paint(picture);
    // A fatal assertion in a helper leaves only the helper. The calling test is marked as failed
    // but runs on with the picture as it is.
    ASSERT_EQ(StateOf(picture), State::Current);
}

TEST(QrDefaults, BlockSize3Margin4AnyVersionLevelLByteModeAndNothingEncoded) {
    TQRCodeGraphic picture;
    EXPECT_EQ(picture.BlockSize(), 3);
    EXPECT_EQ(picture.Margin(), 4);
    EXPECT_EQ(picture.Version(), 0);
    EXPECT_EQ(picture.Level(), QR_ECLEVEL_L);
    EXPECT_EQ(picture.EncodeMode(), QR_MODE_8);
    EXPECT_TRUE(picture.CaseSensitive());
    EXPECT_FALSE(picture.EightBit());
    EXPECT_EQ(picture.Text(), "");
    EXPECT_TRUE(picture.Empty());
    EXPECT_EQ(picture.PixelFormat(), pf1bit);
    // Comes last, so it also shows that none of the getters above encoded or painted anything.
    EXPECT_EQ(StateOf(picture), State::Stale);
}

TEST(QrStates, StaleThenEncodedThenCurrent) {
    TQRCodeGraphic picture;
    picture.SetText("knock knock");
    EXPECT_EQ(StateOf(picture), State::Stale);
    (void)picture.Width();
    EXPECT_EQ(StateOf(picture), State::EncodedNotPainted);
    (void)picture.Height();
    EXPECT_EQ(StateOf(picture), State::EncodedNotPainted);
    Paint(picture);
    EXPECT_EQ(StateOf(picture), State::Current);
}

struct ActionCase {
    const char* name;
    // A std::function, so that a row can hold a lambda as well as a plain function such as Paint.
    std::function<void(TQRCodeGraphic&)> action;
};

void PrintTo(const ActionCase& c, std::ostream* os) {
    *os << c.name;
}

// Every change of a setting or of the bitmap makes a current picture stale.
class QrChange : public ::testing::TestWithParam<ActionCase> {};

TEST_P(QrChange, MakesACurrentPictureStaleAndNotifies) {
    // The change is tried from two starting points: a painted picture, and one whose new text has
    // been encoded by Width but not painted. In the second a redraw is already pending, so a
    // change must still drop the symbol to make the picture stale.
    for (const bool encodedOnly : {false, true}) {
        TQRCodeGraphic picture;
        MakeCurrent(picture);
        if (encodedOnly) {
            picture.SetText("who is there?");
            (void)picture.Width();
            ASSERT_EQ(StateOf(picture), State::EncodedNotPainted);
        }
        int notices = 0;
        // Attached only after the preparation, whose own SetText calls would otherwise be counted
        // as notices.
        picture.OnChange = [&notices](TPersistent*) { ++notices; };

        GetParam().action(picture);

        EXPECT_EQ(StateOf(picture), State::Stale)
            << GetParam().name << " encodedOnly=" << encodedOnly;
        // At least one, because an action may touch the picture in several steps and notify more
        // than once.
        EXPECT_GE(notices, 1) << GetParam().name;
    }
}

// The values differ from the defaults and from both texts the test prepares, since an equal value
// would be no change. Version 40 is the upper limit and still accepted; 41 is among the ignored
// values further down. From BitmapSize on, the rows change the bitmap rather than a QR setting,
// and the symbol has to go all the same.
INSTANTIATE_TEST_SUITE_P(
    Changes, QrChange,
    ::testing::Values(
        ActionCase{"BlockSize", [](TQRCodeGraphic& p) { p.SetBlockSize(4); }},
        ActionCase{"Margin", [](TQRCodeGraphic& p) { p.SetMargin(2); }},
        ActionCase{"Version", [](TQRCodeGraphic& p) { p.SetVersion(5); }},
        ActionCase{"Version40", [](TQRCodeGraphic& p) { p.SetVersion(40); }},
        ActionCase{"Level", [](TQRCodeGraphic& p) { p.SetLevel(QR_ECLEVEL_H); }},
        ActionCase{"EncodeMode", [](TQRCodeGraphic& p) { p.SetEncodeMode(QR_MODE_KANJI); }},
        ActionCase{"CaseSensitive", [](TQRCodeGraphic& p) { p.SetCaseSensitive(false); }},
        ActionCase{"EightBit", [](TQRCodeGraphic& p) { p.SetEightBit(true); }},
        ActionCase{"Text", [](TQRCodeGraphic& p) { p.SetText("another joke"); }},
        ActionCase{"BitmapSize", [](TQRCodeGraphic& p) { p.SetSize(10, 10); }},
        ActionCase{"PixelFormat", [](TQRCodeGraphic& p) { p.SetPixelFormat(pf32bit); }},
        ActionCase{"ColorTable",
                   [](TQRCodeGraphic& p) {
                       p.SetColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
                   }},
        ActionCase{"CanvasFill",
                   [](TQRCodeGraphic& p) { p.Canvas()->FillRect(QRect(0, 0, 2, 2)); }},
        ActionCase{"AssignBitmap",
                   [](TQRCodeGraphic& p) {
                       TBitmap other;
                       other.SetSize(3, 3);
                       p.Assign(&other);
                   }},
        ActionCase{"ChangedFromOutside", [](TQRCodeGraphic& p) { p.Changed(nullptr); }}),
    testsupport::RowName());

// Giving a setting the value it has (or a version outside 0..40) changes nothing.
class QrNoChange : public ::testing::TestWithParam<ActionCase> {};

TEST_P(QrNoChange, LeavesACurrentPictureCurrentAndSilent) {
    TQRCodeGraphic picture;
    MakeCurrent(picture);
    int notices = 0;
    picture.OnChange = [&notices](TPersistent*) { ++notices; };

    GetParam().action(picture);

    EXPECT_EQ(StateOf(picture), State::Current) << GetParam().name;
    EXPECT_EQ(notices, 0) << GetParam().name;
    // Shows that 41 and -1 are dropped rather than stored or clamped: the version is still the
    // default 0.
    EXPECT_EQ(picture.Version(), 0) << GetParam().name;
}

// ScanLineWrite is the exception in this table, as it does alter a pixel byte. The write goes
// through a bare pointer, so the picture gets no word of it and stays current with the altered
// pixels.
INSTANTIATE_TEST_SUITE_P(
    SameValues, QrNoChange,
    ::testing::Values(
        ActionCase{"BlockSize", [](TQRCodeGraphic& p) { p.SetBlockSize(3); }},
        ActionCase{"Margin", [](TQRCodeGraphic& p) { p.SetMargin(4); }},
        ActionCase{"Version", [](TQRCodeGraphic& p) { p.SetVersion(0); }},
        ActionCase{"Version41", [](TQRCodeGraphic& p) { p.SetVersion(41); }},
        ActionCase{"VersionMinus1", [](TQRCodeGraphic& p) { p.SetVersion(-1); }},
        ActionCase{"Level", [](TQRCodeGraphic& p) { p.SetLevel(QR_ECLEVEL_L); }},
        ActionCase{"EncodeMode", [](TQRCodeGraphic& p) { p.SetEncodeMode(QR_MODE_8); }},
        ActionCase{"CaseSensitive", [](TQRCodeGraphic& p) { p.SetCaseSensitive(true); }},
        ActionCase{"EightBit", [](TQRCodeGraphic& p) { p.SetEightBit(false); }},
        ActionCase{"Text", [](TQRCodeGraphic& p) { p.SetText("knock knock"); }},
        ActionCase{"BitmapSameSize", [](TQRCodeGraphic& p) { p.SetSize(p.Width(), p.Height()); }},
        ActionCase{"PixelFormatSame", [](TQRCodeGraphic& p) { p.SetPixelFormat(pf1bit); }},
        ActionCase{"ScanLineWrite", [](TQRCodeGraphic& p) { p.ScanLine(0)[0] ^= 0xFF; }}),
    testsupport::RowName());

// The picture starts with a symbol but no painting. If a refused version counted as a change, the
// symbol would be dropped and the state would fall back to Stale.
TEST(QrStates, VersionOutsideTheRangeDoesNotMarkAStalePictureEither) {
    TQRCodeGraphic picture;
    picture.SetText("knock knock");
    (void)picture.Width();
    picture.SetVersion(41);
    picture.SetVersion(-1);
    EXPECT_EQ(StateOf(picture), State::EncodedNotPainted);
}

// Each way of using the pixels paints a stale picture first.
class QrRenders : public ::testing::TestWithParam<ActionCase> {};

TEST_P(QrRenders, AStalePicture) {
    TQRCodeGraphic picture;
    picture.SetText("knock knock");
    ASSERT_EQ(StateOf(picture), State::Stale);
    GetParam().action(picture);
    EXPECT_EQ(StateOf(picture), State::Current) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Uses, QrRenders,
                         ::testing::Values(ActionCase{"Draw", Paint},
                                           ActionCase{"SaveToStream",
                                                      [](TQRCodeGraphic& p) {
                                                          QBuffer buffer;
                                                          buffer.open(QIODevice::WriteOnly);
                                                          p.SaveToStream(buffer);
                                                      }},
                                           ActionCase{"AssignTo",
                                                      [](TQRCodeGraphic& p) {
                                                          TOther other;
                                                          // The assignment is refused, yet the picture is
                                                          // current afterwards: the source is rendered before
                                                          // the conversion error is raised.
                                                          EXPECT_THROW(other.Assign(&p),
                                                                       EConvertError);
                                                      }}),
                         testsupport::RowName());

TEST(QrAssign, ToAnotherClassFailsWithTheConversionMessage) {
    TQRCodeGraphic picture;
    // Needed although only the message is checked: the assignment renders the source first, and an
    // empty text has no symbol to render.
    picture.SetText("knock knock");
    TOther other;
    EXPECT_THAT([&] { other.Assign(&picture); },
                ThrowsMessage<EConvertError>(StrEq("Cannot assign a TQRCodeGraphic to a TOther")));
}

// At level M, 60 digits take 4 + 8 + 480 = 492 bits in 8-bit mode, which needs version 4, but 4 +
// 10 + 200 = 214 bits in numeric mode, which fits version 2. The requested version 2 is thus a
// minimum, and the widths are (33 + 2) * 2 = 70 and (25 + 2) * 2 = 54 pixels.
TEST(QrAssign, FromAnotherPictureTakesEverySettingAndRendersAtOnce) {
    // Digits: in 8-bit mode they need a larger symbol than in numeric mode, so a
    // lost EightBit shows in the size.
    const std::string digits(60, '7');
    TQRCodeGraphic source;
    source.SetText(digits);
    source.SetBlockSize(2);
    source.SetMargin(1);
    source.SetVersion(2);
    source.SetLevel(QR_ECLEVEL_M);
    // The encoder's 8-bit call takes neither a mode hint nor a case flag, so losing this setting
    // or the next would not show in the picture. Only the getters checked below reveal it.
    source.SetEncodeMode(QR_MODE_KANJI);
    source.SetCaseSensitive(false);
    source.SetEightBit(true);
    TQRCodeGraphic withoutEightBit;
    withoutEightBit.SetText(digits);
    withoutEightBit.SetBlockSize(2);
    withoutEightBit.SetMargin(1);
    withoutEightBit.SetVersion(2);
    withoutEightBit.SetLevel(QR_ECLEVEL_M);
    ASSERT_NE(source.Width(), withoutEightBit.Width());

    TQRCodeGraphic copy;
    copy.Assign(&source);

    // Checked before anything else touches the copy, because a later Draw would render it and hide
    // an Assign that only copied the settings.
    EXPECT_EQ(StateOf(copy), State::Current);
    EXPECT_EQ(copy.Text(), digits);
    EXPECT_EQ(copy.BlockSize(), 2);
    EXPECT_EQ(copy.Margin(), 1);
    EXPECT_EQ(copy.Version(), 2);
    EXPECT_EQ(copy.Level(), QR_ECLEVEL_M);
    EXPECT_EQ(copy.EncodeMode(), QR_MODE_KANJI);
    EXPECT_FALSE(copy.CaseSensitive());
    EXPECT_TRUE(copy.EightBit());
    EXPECT_EQ(copy.Width(), source.Width());
    EXPECT_EQ(StateOf(copy), State::Current);
    EXPECT_EQ(DrawnPicture(copy), DrawnPicture(source));
    EXPECT_EQ(ScanQrCodes(DrawnPicture(copy)), std::vector<std::string>{digits});
}

TEST(QrAssign, PictureHolderMakesItsOwnRenderedCopy) {
    TQRCodeGraphic source;
    source.SetText("knock knock");
    TPicture holder;
    holder.Assign(&source);

    auto* held = dynamic_cast<TQRCodeGraphic*>(holder.Graphic());
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, &source);
    EXPECT_EQ(StateOf(*held), State::Current);
    // The holder copies the settings and renders its own copy, so the state of the source does not
    // change.
    EXPECT_EQ(StateOf(source), State::Stale) << "the source itself is never encoded";
}

TEST(QrAssign, PictureHolderKeepsItsPictureWhenTheCopyCannotBeEncoded) {
    TQRCodeGraphic good;
    good.SetText("knock knock");
    TPicture holder;
    holder.Assign(&good);
    TGraphic* before = holder.Graphic();

    // 3000 bytes are over the 2953 that level L can hold. The copy fails while it is rendered, and
    // the holder must not have given up its old picture by then; an unchanged pointer shows that.
    TQRCodeGraphic tooLong;
    tooLong.SetText(EightBitText(3000));
    EXPECT_THROW(holder.Assign(&tooLong), EQRCodeError);
    EXPECT_EQ(holder.Graphic(), before);
}

TEST(QrFailures, WidthAndHeightOfAnEmptyTextFailWhileEmptyDoesNotEncode) {
    TQRCodeGraphic picture;
    EXPECT_TRUE(picture.Empty());
    EXPECT_FALSE(picture.HasCode());
    // Both sizes are asked of the same picture, so the second query also shows that an earlier
    // failure is reported again and not turned into some size.
    for (const auto& size : {std::function<int()>([&] { return picture.Width(); }),
                             std::function<int()>([&] { return picture.Height(); })}) {
        EXPECT_THAT(size,
                    Throws<EQRCodeError>(AllOf(
                        Property(&EQRCodeError::Failure, TQRCodeFailure::NoSymbol),
                        Property(&EQRCodeError::what, StrEq("no QR code symbol for this text")))));
    }
    // Empty looks at the text alone: with "x" set it answers false although no symbol has been
    // made yet.
    picture.SetText("x");
    EXPECT_FALSE(picture.Empty());
    EXPECT_FALSE(picture.HasCode());
}

// After the failed render no redraw is pending, so drawing again does not retry. Only a change,
// here a new text, leads out of that state.
TEST(QrFailures, AFailedRenderLeavesNoSymbolAndTheNextChangeMarksStaleAgain) {
    TQRCodeGraphic picture;
    int notices = 0;
    picture.OnChange = [&notices](TPersistent*) { ++notices; };
    EXPECT_THROW(Paint(picture), EQRCodeError);
    EXPECT_EQ(StateOf(picture), State::FailedRender);
    picture.SetText("knock knock");
    EXPECT_EQ(StateOf(picture), State::Stale);
}

struct ModeCase {
    QRencodeMode mode;
    bool encodes;
};

// The text is all digits and would suit the numeric mode, so the refusals come from the hint and
// not from the content.
TEST(QrFailures, OnlyThe8BitAndKanjiHintsGiveASymbol) {
    for (const ModeCase c : {ModeCase{QR_MODE_NUM, false}, ModeCase{QR_MODE_AN, false},
                             ModeCase{QR_MODE_STRUCTURE, false}, ModeCase{QR_MODE_8, true},
                             ModeCase{QR_MODE_KANJI, true}}) {
        TQRCodeGraphic picture;
        picture.SetText("12345");
        picture.SetEncodeMode(c.mode);
        if (c.encodes) {
            EXPECT_EQ(ScanQrCodes(DrawnPicture(picture)), std::vector<std::string>{"12345"})
                << "mode " << int{c.mode};
        } else {
            EXPECT_THROW(Paint(picture), EQRCodeError) << "mode " << int{c.mode};
            // Asked after the failed Paint, when no redraw is pending. Width must still fail then
            // instead of giving the size of whatever the bitmap holds.
            EXPECT_THROW((void)picture.Width(), EQRCodeError) << "mode " << int{c.mode};
        }
    }
}

struct GeometryCase {
    const char* name;
    int blockSize;
    int margin;
};

// Bad sizes fail before the bitmap is touched (run under the sanitizers to prove
// that nothing is written outside a row).
TEST(QrFailures, BlockSizeBelow1OrMarginBelow0GiveNoPicture) {
    // Checking the resulting side alone would not be enough. With 21 modules, margin -1 gives (21
    // - 2) * 3 = 57 pixels and margin -10 with block size 1 gives 1 pixel, both positive, so block
    // size and margin have to be tested themselves.
    for (const GeometryCase c :
         {GeometryCase{"block 0", 0, 4}, GeometryCase{"block -1", -1, 4},
          GeometryCase{"block -3 margin -4", -3, -4}, GeometryCase{"margin -1", 3, -1},
          GeometryCase{"margin -100", 3, -100}, GeometryCase{"margin -10 block 1", 1, -10}}) {
        TQRCodeGraphic picture;
        MakeCurrent(picture);
        const QImage before = DrawnPicture(picture);
        picture.SetBlockSize(c.blockSize);
        picture.SetMargin(c.margin);

        EXPECT_THAT(
            [&] { Paint(picture); },
            Throws<EQRCodeError>(Property(&EQRCodeError::Failure, TQRCodeFailure::BadGeometry)))
            << c.name;
        // The bitmap still holds the last good picture (a failed render is not retried).
        QImage after(before.size(), QImage::Format_Grayscale8);
        // The image takes its size from the earlier picture, so nothing here asks the failed one
        // for its width.
        QPainter painter(&after);
        picture.Draw(painter, after.rect());
        EXPECT_EQ(after, before) << c.name;
    }
}

TEST(QrFailures, APictureTooLargeToHoldFailsWithAnError) {
    // The two sizes fail for different reasons. With 29 modules including the margin, 100,000
    // gives a side of 2,900,000, which fits an int but needs about a terabyte even at one bit a
    // pixel; 2,000,000,000 overflows the int already.
    for (const int blockSize : {100'000, 2'000'000'000}) {
        TQRCodeGraphic picture;
        picture.SetText("knock knock");
        picture.SetBlockSize(blockSize);
        EXPECT_THROW(Paint(picture), std::runtime_error) << blockSize;
    }
}

}  // namespace
