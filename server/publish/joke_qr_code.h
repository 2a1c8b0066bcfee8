// Whether a joke's QR code scans from the desktop program's window.
#pragma once

#include <string_view>

namespace jokeserver {

// The largest symbol the program draws with two screen pixels a module: its
// picture box is 241 pixels, and a version-23 code with its quiet zone is
// (109 + 8) x 2 = 234. Larger codes get one pixel a module, which cameras miss.
constexpr int kMaxScannableQrVersion = 23;

// Returns whether the code the program makes of this joke (GBK bytes, CR LF line
// breaks) and its signature line is at most kMaxScannableQrVersion. Encodes the
// text the way the program does: the encoder splits digit and capital runs into
// segments of their own, so the byte count alone does not decide the size.
bool JokeQrCodeScansFromScreen(std::string_view gbkJoke);

}  // namespace jokeserver
