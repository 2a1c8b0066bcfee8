// Which text a scanner gets from the QR page's code. The code carries the joke's
// code page 936 bytes with no character-set designator (ECI): scanners that
// honour the ECI for GBK (ZXing) would show the joke, but zbar's text mode and
// WeChat's decoder still guess, and a GB18030 designator stops ZXing's Java
// decoder reading the code at all. So the bytes stay as they are, and two
// independent decoders must hand back exactly those bytes, which as code page
// 936 are the joke.
#include "GbkViaIconv.h"
#include "QStringPrinter.h"
#include "QrHelpers.h"
#include "qr/qrcode.h"

#include <ZXing/ReadBarcode.h>

#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::DrawnPicture;
using testsupport::ScanQrCodes;

struct CharsetCase {
    const char* name;
    QString joke;
};

// The picture of Text as the QR page makes it, at two pixels a module.
QImage PictureOf(const std::string& text) {
    qrcode::TQRCodeGraphic picture;
    picture.SetText(text);
    picture.SetBlockSize(2);
    return DrawnPicture(picture);
}

// What ZXing-C++ reads from Image: its raw bytes and its symbology identifier
// ("]Q1": QR code without ECI), or nothing.
struct ZXingRead {
    std::string bytes;
    std::string identifier;
};
std::vector<ZXingRead> ReadWithZXing(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(),
                                ZXing::ImageFormat::Lum, static_cast<int>(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    std::vector<ZXingRead> found;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        const auto& bytes = result.bytes();
        found.push_back({std::string(bytes.begin(), bytes.end()), result.symbologyIdentifier()});
    }
    return found;
}

class QrCharset : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(QrCharset, ScannersGetTheJokesCodePageBytesWithoutADesignator) {
    const CharsetCase& c = GetParam();
    const QString text = c.joke + QStringLiteral("\r\nBrevlin localhost:8790\r\n");
    // The code page 936 bytes from iconv: the QR tests link no converter of the program's.
    std::string bytes;
    ASSERT_NO_THROW(bytes = testsupport::GbkViaIconv(text.toStdString()))
        << c.name << ": not in code page 936";
    const QImage picture = PictureOf(bytes);

    EXPECT_EQ(ScanQrCodes(picture), std::vector<std::string>{bytes}) << c.name << ": zbar";

    const std::vector<ZXingRead> zxing = ReadWithZXing(picture);
    ASSERT_EQ(zxing.size(), 1u) << c.name << ": ZXing";
    EXPECT_EQ(zxing[0].identifier, "]Q1") << c.name << ": an ECI designator is in the code";
    EXPECT_EQ(zxing[0].bytes, bytes) << c.name << ": ZXing";
}

INSTANTIATE_TEST_SUITE_P(
    Jokes, QrCharset,
    testing::Values(
        // ZXing's own guess shows this as Shift_JIS half-width katakana.
        CharsetCase{"gb2312_han", QString(40, QChar(u'汉'))},
        // ... and this as ISO-8859-1.
        CharsetCase{"gb2312_ha", QString(40, QChar(u'哈'))},
        CharsetCase{
            "gb2312_joke",
            QStringLiteral("老师：你为什么迟到？\r\n学生：路上有个牌子写着“学校到了，请慢行”。")},
        // Traditional characters and names outside GB2312, in code page 936 only.
        CharsetCase{"gbk_only_joke",
                    QStringLiteral("這個笑話說：陶喆和王堃去吃飯，朱镕基說買單。")}),
    [](const testing::TestParamInfo<CharsetCase>& info) { return std::string(info.param.name); });

}  // namespace
