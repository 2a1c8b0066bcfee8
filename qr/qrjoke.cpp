#include "qr/qrjoke.h"

#include "qr/qrsymbol.h"

namespace qrcode {

std::string QrSignatureLine(std::string_view webHost) {
    return "Brevlin " + std::string(webHost);
}

std::string JokeCodeText(std::string_view joke, std::string_view signatureLine) {
    std::string text;
    text.reserve(joke.size() + signatureLine.size() + 4);
    text.append(joke).append("\r\n").append(signatureLine).append("\r\n");
    return text;
}

bool CodeScansFromScreen(const std::string& text) {
    // The QR page's settings exactly: even a smallest version would change how
    // the encoder splits the text into segments.
    TQRCodeFailure failure{};
    const TQRCodeOwner code = EncodeSymbol(text, TQRSymbolSettings{}, &failure);
    return code != nullptr && SymbolVersion(*code) <= kMaxScannableQrVersion;
}

}  // namespace qrcode
