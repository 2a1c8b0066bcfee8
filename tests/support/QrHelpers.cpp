#include "QrHelpers.h"

#include <zbar.h>
#include <QPainter>
#include <memory>

#include "qr/qrcode.h"

// zbar.h puts its C interface into this namespace when compiled as C++.
using namespace zbar;

namespace {

constexpr int kFrame = 16;

struct ScannerFree {
    void operator()(zbar_image_scanner_t* scanner) const { zbar_image_scanner_destroy(scanner); }
};
struct ImageFree {
    void operator()(zbar_image_t* image) const { zbar_image_destroy(image); }
};

}  // namespace

namespace testsupport {

std::vector<std::string> ScanQrCodes(const QImage& image) {
    QImage grey(image.width() + 2 * kFrame, image.height() + 2 * kFrame, QImage::Format_Grayscale8);
    grey.fill(Qt::white);
    {
        QPainter painter(&grey);
        painter.drawImage(kFrame, kFrame, image);
    }
    // Y800 wants rows without padding.
    const auto width = static_cast<unsigned>(grey.width());
    const auto height = static_cast<unsigned>(grey.height());
    std::vector<unsigned char> y800(std::size_t{width} * height);
    for (unsigned y = 0; y < height; ++y) {
        std::copy_n(grey.constScanLine(static_cast<int>(y)), width, y800.begin() + y * width);
    }

    std::unique_ptr<zbar_image_scanner_t, ScannerFree> scanner(zbar_image_scanner_create());
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar_image_t, ImageFree> zbarImage(zbar_image_create());
    zbar_image_set_format(zbarImage.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(zbarImage.get(), width, height);
    zbar_image_set_data(zbarImage.get(), y800.data(), y800.size(), nullptr);

    std::vector<std::string> found;
    if (zbar_scan_image(scanner.get(), zbarImage.get()) > 0) {
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(zbarImage.get());
             symbol != nullptr; symbol = zbar_symbol_next(symbol)) {
            found.emplace_back(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
        }
    }
    return found;
}

QImage DrawnPicture(qrcode::TQRCodeGraphic& picture) {
    QImage grey(picture.Width(), picture.Height(), QImage::Format_Grayscale8);
    grey.fill(Qt::gray);  // anything the picture leaves unpainted shows as neither colour
    QPainter painter(&grey);
    picture.Draw(painter, grey.rect());
    return grey;
}

std::string EightBitText(std::size_t length) {
    static const std::string pattern = "quillomatjoke\xB4\xD3\xC7\xB0\xD3\xD0\xD7\xF9";
    std::string text;
    while (text.size() < length) text += pattern;
    text.resize(length);
    return text;
}

}  // namespace testsupport
