// The QR code picture against the encoder itself, module by module: every
// BlockSize x BlockSize square of the picture has the colour of the module the
// encoder gives at that place, and the quiet zone is white. Needs no scanner,
// so it runs wherever the program runs.
#include "platform/AnsiCodePage.h"
#include "qr/qrcode.h"

#include <qrencode.h>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using qrcode::TQRCodeGraphic;

struct ModulesCase {
    const char* name;
    std::string text;
    bool eightBit;
    ::QRencodeMode hint;
    ::QRecLevel level;
    int blockSize;
    int margin;
};

struct CodeFree {
    void operator()(::QRcode* code) const { QRcode_free(code); }
};

class QrModules : public ::testing::TestWithParam<ModulesCase> {};

TEST_P(QrModules, PictureShowsTheEncodersModules) {
    const ModulesCase& c = GetParam();
    std::unique_ptr<::QRcode, CodeFree> code(
        c.eightBit ? QRcode_encodeString8bit(c.text.c_str(), 0, c.level)
                   : QRcode_encodeString(c.text.c_str(), 0, c.level, c.hint, 1));
    ASSERT_NE(code, nullptr) << c.name;

    TQRCodeGraphic picture;
    picture.SetText(c.text);
    picture.SetEightBit(c.eightBit);
    picture.SetEncodeMode(static_cast<qrcode::QRencodeMode>(c.hint));
    picture.SetLevel(static_cast<qrcode::QRecLevel>(c.level));
    picture.SetBlockSize(c.blockSize);
    picture.SetMargin(c.margin);
    const int side = (code->width + 2 * c.margin) * c.blockSize;
    ASSERT_EQ(picture.Width(), side) << c.name;
    ASSERT_EQ(picture.Height(), side) << c.name;

    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::gray);  // anything left unpainted is neither colour
    {
        QPainter painter(&image);
        picture.Draw(painter, image.rect());
    }
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int mx = x / c.blockSize - c.margin;
            const int my = y / c.blockSize - c.margin;
            const bool inside = mx >= 0 && my >= 0 && mx < code->width && my < code->width;
            const bool dark = inside && (code->data[my * code->width + mx] & 1) != 0;
            ASSERT_EQ(qGray(image.pixel(x, y)), dark ? 0 : 255)
                << c.name << " at pixel " << x << "," << y << " (module " << mx << "," << my << ")";
        }
    }
}

// A joke with the signature line, in the bytes the program hands the encoder.
std::string JokeBytes() {
    return AnsiCodePage::FromUnicode(
               u"老师：你为什么迟到？学生：因为路上有个牌子写着“学校到了，请慢行”。\r\n"
               u"—— Brevlin - Quillomat")
        .toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QrModules,
    ::testing::Values(
        ModulesCase{"defaults", "quillomat", false, QR_MODE_8, QR_ECLEVEL_L, 3, 4},
        ModulesCase{"gbk_joke_8bit", JokeBytes(), true, QR_MODE_8, QR_ECLEVEL_L, 3, 4},
        ModulesCase{"gbk_joke_hinted", JokeBytes(), false, QR_MODE_8, QR_ECLEVEL_M, 2, 1},
        ModulesCase{"digits_level_h", "0123456789", false, QR_MODE_8, QR_ECLEVEL_H, 1, 0},
        ModulesCase{"kanji_hint", AnsiCodePage::FromUnicode(u"笑话").toStdString(), false,
                    QR_MODE_KANJI, QR_ECLEVEL_Q, 5, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
