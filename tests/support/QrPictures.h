// Pictures of QR codes read back as a phone would: PNG files decoded with
// libpng, SVG documents rendered with librsvg, and zbar to scan them. Nothing
// of the service's own code is used to read what it wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// 8-bit grey pixels, row by row.
struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    std::uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool IsDark(int x, int y) const { return At(x, y) < 128; }
};

// Every QR code zbar finds, as raw bytes (binary mode: no charset guessing).
std::vector<std::string> ScanQrCodes(const GreyPicture& picture);

// The PNG file's pixels in grey; nullopt when libpng refuses the file.
std::optional<GreyPicture> ReadPng(std::string_view file);

// Whether RenderSvg can render (librsvg was found when building the tests).
bool CanRenderSvg();
// The SVG document rendered at its own size on white; nullopt when librsvg refuses it.
std::optional<GreyPicture> RenderSvg(std::string_view svg);

}  // namespace testsupport
