// The modules of a QR code and how large the web pictures draw them.
#pragma once

#include <cstdint>
#include <vector>

namespace jokeserver {

struct QrModules {
    int width = 0;                   // modules a side, without the quiet zone
    std::vector<std::uint8_t> dark;  // width x width, row by row: 1 dark, 0 light

    bool Dark(int x, int y) const { return dark[static_cast<size_t>(y) * width + x] != 0; }
};

// The white border a reader needs around the symbol, as the program draws it.
inline constexpr int kQuietZoneModules = 4;

// Screen pixels a module: the largest code the program draws (version 23, 117
// modules with the quiet zone) gets 4, which a phone reads from a screen at arm's
// length and across a browser's scaling; smaller codes get as many as keep the
// picture near 480 pixels, so every code is about as large on the page.
inline int PixelsPerModule(int width) {
    const int side = width + 2 * kQuietZoneModules;
    const int fit = 480 / side;
    return fit > 4 ? fit : 4;
}

// The picture's side in pixels, quiet zone included.
inline int QrPicturePixels(int width) {
    return (width + 2 * kQuietZoneModules) * PixelsPerModule(width);
}

}  // namespace jokeserver
