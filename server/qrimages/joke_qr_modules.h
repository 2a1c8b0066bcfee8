// The QR code the desktop program draws for a joke, as modules.
#pragma once

#include <optional>
#include <string_view>

#include "server/qrimages/qr_modules.h"

namespace jokeserver {

// Returns the modules of the code the program's QR page draws for the joke (code
// page 936 bytes, CR LF line breaks, as the joke routes serve it) with the
// signature line of `programWebHost`: the same text, the same encoder function
// and settings. nullopt when the program refuses to draw it (a code too large to
// scan from its window; it says "笑话太长，无法生成二维码").
std::optional<QrModules> JokeQrModules(std::string_view gbkJoke, std::string_view programWebHost);

}  // namespace jokeserver
