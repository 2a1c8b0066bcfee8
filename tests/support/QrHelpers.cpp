/*
 * Connects Qt images with the scanner and the program's QR drawing. ScanQrCodes flattens a QImage
 * to grey and passes it on as a GreyPicture, while DrawnPicture lets a picture paint itself into
 * such an image.
 */
#include "QrHelpers.h"

#include <QPainter>
#include <algorithm>

#include "qr/qrcode.h"

namespace testsupport {

std::vector<std::string> ScanQrCodes(const QImage& image) {
    // Painted on white, as a screen shows a picture with transparent parts.
    QImage grey(image.size(), QImage::Format_Grayscale8);
    grey.fill(Qt::white);
    {
        QPainter painter(&grey);
        painter.drawImage(0, 0, image);
    }
    GreyPicture picture;
    picture.width = grey.width();
    picture.height = grey.height();
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        // Copied row by row, because QImage may pad its rows and GreyPicture has no padding.
        std::copy_n(grey.constScanLine(y), picture.width,
                    picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * picture.width);
    }
    return ScanQrCodes(picture);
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
    // Whole patterns of 21 bytes are added, then cut: 30 bytes come from 42.
    text.resize(length);
    return text;
}

}  // namespace testsupport
