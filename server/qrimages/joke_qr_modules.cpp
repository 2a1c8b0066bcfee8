#include "server/qrimages/joke_qr_modules.h"

#include "qr/qrjoke.h"

namespace jokeserver {

std::optional<QrModules> JokeQrModules(std::string_view gbkJoke, std::string_view programWebHost) {
    const qrcode::TQRCodeOwner code = qrcode::EncodeScannableCode(
        qrcode::JokeCodeText(gbkJoke, qrcode::QrSignatureLine(programWebHost)));
    if (code == nullptr) return std::nullopt;
    QrModules modules;
    modules.width = qrcode::SymbolWidth(*code);
    const unsigned char* data = qrcode::SymbolModules(*code);
    modules.dark.resize(static_cast<size_t>(modules.width) * modules.width);
    // Bit 0 is the module's colour; the other bits say what part of the symbol it is.
    for (size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = data[i] & 1;
    return modules;
}

}  // namespace jokeserver
