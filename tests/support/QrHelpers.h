// Helpers for tests of QR code pictures: reading them back with zbar, drawing
// them, and text that the encoder keeps in 8-bit mode.
#pragma once

#include <QImage>
#include <string>
#include <vector>

#include "QrScan.h"

namespace qrcode {
class TQRCodeGraphic;
}

namespace testsupport {

// ScanQrCodes of the image in grey.
std::vector<std::string> ScanQrCodes(const QImage& image);

// The picture as its Draw paints it at its own size, in 8-bit grey.
QImage DrawnPicture(qrcode::TQRCodeGraphic& picture);

inline bool IsBlack(const QImage& grey, int x, int y) {
    return qGray(grey.pixel(x, y)) < 128;
}

// Text of `length` bytes that libqrencode keeps in 8-bit mode (no digits, no capitals).
std::string EightBitText(std::size_t length);

}  // namespace testsupport
