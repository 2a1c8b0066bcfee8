// Whether a joke's QR code scans from the desktop program's window.
#pragma once

#include <string_view>

namespace jokeserver {

// Returns whether the code the program makes of this joke (GBK bytes, CR LF line
// breaks) and its signature line scans from its window: the program's own rule
// (qrcode::CodeScansFromScreen), which refuses to draw any larger code.
bool JokeQrCodeScansFromScreen(std::string_view gbkJoke);

}  // namespace jokeserver
