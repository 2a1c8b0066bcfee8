/*
 * Joins the joke with the signature line made for the given host and asks the qrcode functions
 * whether the resulting text scans.
 */
#include "server/publish/joke_qr_code.h"

#include "qr/qrjoke.h"
#include "qr/qrsignature.h"

namespace jokeserver {

std::string_view BuiltProgramWebHost() {
    return qrcode::QrSignatureWebHost;
}

bool JokeQrCodeScansFromScreen(std::string_view gbkJoke, std::string_view programWebHost) {
    return qrcode::CodeScansFromScreen(
        qrcode::JokeCodeText(gbkJoke, qrcode::QrSignatureLine(programWebHost)));
}

}  // namespace jokeserver
