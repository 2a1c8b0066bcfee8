// The service's QR code pictures as a phone's screen shows them: PNG files
// decoded with libpng, SVG documents rendered with librsvg, for ScanQrCodes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QrScan.h"

namespace testsupport {

// The PNG file's pixels in grey; nullopt when libpng refuses the file.
std::optional<GreyPicture> ReadPng(std::string_view file);

// Whether RenderSvg can render (librsvg was found when building the tests).
bool CanRenderSvg();
// The SVG document rendered at its own size on white; nullopt when librsvg refuses it.
std::optional<GreyPicture> RenderSvg(std::string_view svg);

}  // namespace testsupport
