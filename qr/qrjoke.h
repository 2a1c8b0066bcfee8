// The QR page's rule for a joke's code, in the one place that the program and
// the joke service share: the program draws a code only when it scans from
// its window, and the service accepts a joke only when its code does.
#pragma once

#include <string>
#include <string_view>

#include "qr/qrsymbol.h"

namespace qrcode {

// The largest symbol the QR page draws with two screen pixels a module: its
// picture box is 241 pixels, and a version-23 code with its quiet zone is
// (109 + 8) x 2 = 234. Larger codes get one pixel a module, which cameras miss.
inline constexpr int kMaxScannableQrVersion = 23;

// The line the QR page puts under every joke: the brand and the web host the
// program is built with.
std::string QrSignatureLine(std::string_view webHost);

// The bytes the QR page encodes for a joke (code page 936, CR LF line breaks):
// the joke and the signature line, each ending with CR LF.
std::string JokeCodeText(std::string_view joke, std::string_view signatureLine);

// Returns the symbol the QR page draws for `text` (its settings exactly), or
// nullptr when that symbol is larger than kMaxScannableQrVersion or there is
// none: the code the program draws and the joke service shows are this one.
TQRCodeOwner EncodeScannableCode(const std::string& text);

// Returns whether `text`, encoded with the QR page's settings, makes a code of
// kMaxScannableQrVersion at most. Encodes it: the encoder gives runs of digits
// or capitals segments of their own, so the byte count alone does not decide.
bool CodeScansFromScreen(const std::string& text);

}  // namespace qrcode
