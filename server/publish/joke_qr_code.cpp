#include "server/publish/joke_qr_code.h"

#include "qr/qrjoke.h"
#include "qr/qrsignature.h"

namespace jokeserver {

bool JokeQrCodeScansFromScreen(std::string_view gbkJoke) {
    return qrcode::CodeScansFromScreen(qrcode::JokeCodeText(gbkJoke, qrcode::QrSignatureLine));
}

}  // namespace jokeserver
