#include "server/publish/joke_qr_code.h"

#include <string>

#include "qr/qrsignature.h"
#include "qr/qrsymbol.h"

namespace jokeserver {

bool JokeQrCodeScansFromScreen(std::string_view gbkJoke) {
    // What the QR page encodes: the joke and the signature, each as a line.
    std::string text;
    text.reserve(gbkJoke.size() + qrcode::QrSignatureLine.size() + 4);
    text.append(gbkJoke).append("\r\n").append(qrcode::QrSignatureLine).append("\r\n");
    // The QR page's settings exactly: even a smallest version would change how the
    // encoder splits the text into segments.
    qrcode::TQRCodeFailure failure{};
    const qrcode::TQRCodeOwner code = qrcode::EncodeSymbol(text, {}, &failure);
    return code != nullptr && qrcode::SymbolVersion(*code) <= kMaxScannableQrVersion;
}

}  // namespace jokeserver
