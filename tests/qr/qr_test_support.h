#pragma once

#include <QImage>
#include <string>
#include <vector>

namespace qrcode {
class TQRCodeGraphic;
}

// Every QR code symbol zbar finds in Image, as raw bytes (binary mode: no charset
// guessing). Image is framed in white first, so pictures without a quiet zone scan too.
std::vector<std::string> ScanQrCodes(const QImage& Image);

// The picture as its Draw paints it at its own size, in 8-bit grey.
QImage DrawnPicture(qrcode::TQRCodeGraphic& Picture);

inline bool IsBlack(const QImage& Grey, int X, int Y) {
    return qGray(Grey.pixel(X, Y)) < 128;
}

// Text of Length bytes that libqrencode keeps in 8-bit mode (no digits, no capitals).
std::string EightBitText(std::size_t Length);
