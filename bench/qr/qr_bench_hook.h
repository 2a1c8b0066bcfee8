#pragma once

#include <string>

#include "qr/qrcode.h"

// A QR code picture whose encoding and painting can be timed apart.
class TimedQRCodeGraphic : public qrcode::TQRCodeGraphic {
public:
    // Encodes the text again with the picture's settings, as the picture does
    // when its symbol is stale: libqrencode's work alone. The cached symbol stays.
    void Encode() {
        qrcode::TQRCodeFailure failure;
        qrcode::EncodeSymbol(Text(), SymbolSettings(), &failure);
    }
    // Paints the cached symbol into the bitmap: RenderCode alone.
    using TQRCodeGraphic::RenderCode;
};

// 2900 bytes of joke-like text (lower-case letters, spaces and code page 936
// Chinese): a version-40 symbol at level L.
inline std::string Version40Text() {
    static const std::string pattern =
        "once upon a time \xB4\xD3\xC7\xB0\xD3\xD0\xD7\xF9\xC9\xBD\xA3\xAC\xC9\xBD\xC0\xEF"
        "\xD3\xD0\xD7\xF9\xC3\xED\xA1\xA3 and then ";
    std::string text;
    while (text.size() < 2900) text += pattern;
    text.resize(2900);
    return text;
}

// A picture of Version40Text with BlockSize 3 and Margin 4 whose symbol is cached.
inline void PrepareVersion40(qrcode::TQRCodeGraphic& picture) {
    picture.SetText(Version40Text());
    picture.SetBlockSize(3);
    picture.SetMargin(4);
    if (picture.Width() != (177 + 2 * 4) * 3) throw std::runtime_error("not a version-40 symbol");
}
