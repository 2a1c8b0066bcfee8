// A QR code as a PNG picture.
#pragma once

#include <string>

#include "server/qrimages/qr_modules.h"

namespace jokeserver {

// Returns a PNG file: 1-bit greyscale, QrPicturePixels a side, PixelsPerModule
// pixels a module and the quiet zone in white.
std::string QrPng(const QrModules& modules);

}  // namespace jokeserver
