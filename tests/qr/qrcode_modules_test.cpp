// The QR code picture against the encoder itself, module by module: every
// BlockSize x BlockSize square of the picture has the colour of the module the
// encoder gives at that place, and the quiet zone is white. Needs no scanner,
// so it runs wherever the program runs.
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

// A joke with the signature line, in the bytes the program hands the encoder:
// "老师：你为什么迟到？学生：因为路上有个牌子写着“学校到了，请慢行”。\r\n
// —— Brevlin - Quillomat" in code page 936. Written out, so that the QR tests
// link no code page converter.
std::string JokeBytes() {
    return "\xc0\xcf\xca\xa6\xa3\xba\xc4\xe3\xce\xaa\xca\xb2\xc3\xb4\xb3\xd9\xb5\xbd\xa3\xbf"
           "\xd1\xa7\xc9\xfa\xa3\xba\xd2\xf2\xce\xaa\xc2\xb7\xc9\xcf\xd3\xd0\xb8\xf6\xc5\xc6"
           "\xd7\xd3\xd0\xb4\xd7\xc5\xa1\xb0\xd1\xa7\xd0\xa3\xb5\xbd\xc1\xcb\xa3\xac\xc7\xeb"
           "\xc2\xfd\xd0\xd0\xa1\xb1\xa1\xa3\r\n\xa1\xaa\xa1\xaa Brevlin - Quillomat";
}

// "笑话" in code page 936.
const char kJokeWordBytes[] = "\xd0\xa6\xbb\xb0";

INSTANTIATE_TEST_SUITE_P(
    Cases, QrModules,
    ::testing::Values(
        ModulesCase{"defaults", "quillomat", false, QR_MODE_8, QR_ECLEVEL_L, 3, 4},
        ModulesCase{"gbk_joke_8bit", JokeBytes(), true, QR_MODE_8, QR_ECLEVEL_L, 3, 4},
        ModulesCase{"gbk_joke_hinted", JokeBytes(), false, QR_MODE_8, QR_ECLEVEL_M, 2, 1},
        ModulesCase{"digits_level_h", "0123456789", false, QR_MODE_8, QR_ECLEVEL_H, 1, 0},
        ModulesCase{"kanji_hint", kJokeWordBytes, false, QR_MODE_KANJI, QR_ECLEVEL_Q, 5, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
