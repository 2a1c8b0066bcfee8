// A QR code as an SVG picture.
#pragma once

#include <string>

#include "server/qrimages/qr_modules.h"

namespace jokeserver {

// Returns an SVG document: a white square with the quiet zone and one path of
// the dark modules (a rectangle per run of a row), one user unit a module, drawn
// at QrPicturePixels with crisp edges so no module blurs into its neighbours.
std::string QrSvg(const QrModules& modules);

}  // namespace jokeserver
