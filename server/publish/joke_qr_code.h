// Whether a joke's QR code scans from the desktop program's window.
#pragma once

#include <string_view>

namespace jokeserver {

// The ServiceWebHost this service is built with: the web host of the program
// built beside it.
std::string_view BuiltProgramWebHost();

// Returns whether the code that the program built for `programWebHost` makes of
// this joke (GBK bytes, CR LF line breaks) and its signature line scans from its
// window: the program's own rule (qrcode::CodeScansFromScreen), by which it
// refuses to draw any larger code. The signature line ends with the web host,
// so a longer host leaves less room for the joke.
bool JokeQrCodeScansFromScreen(std::string_view gbkJoke, std::string_view programWebHost);

}  // namespace jokeserver
