#include "qr/qrjoke.h"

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

TQRCodeOwner EncodeScannableCode(const std::string& text) {
    // The QR page's settings exactly: even a smallest version would change how
    // the encoder splits the text into segments.
    TQRCodeFailure failure{};
    TQRCodeOwner code = EncodeSymbol(text, TQRSymbolSettings{}, &failure);
    if (code == nullptr || SymbolVersion(*code) > kMaxScannableQrVersion) return nullptr;
    return code;
}

bool CodeScansFromScreen(const std::string& text) {
    return EncodeScannableCode(text) != nullptr;
}

}  // namespace qrcode
