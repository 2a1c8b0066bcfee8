#include "server/qrimages/qr_png.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace jokeserver {
namespace {

void AppendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// A chunk: length, type, data, and the CRC-32 of type and data.
void AppendChunk(std::string& png, std::string_view type, std::string_view data) {
    AppendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const size_t typeAt = png.size();
    png.append(type).append(data);
    const auto* crcStart = reinterpret_cast<const Bytef*>(png.data() + typeAt);
    AppendBigEndian(png, static_cast<std::uint32_t>(crc32(0, crcStart, png.size() - typeAt)));
}

// The image rows as PNG wants them before compression: each a filter byte (0,
// none: a QR code's runs compress well as they are) and the pixels, 8 a byte,
// most significant bit first, 1 white.
std::string Scanlines(const QrModules& modules) {
    const int scale = PixelsPerModule(modules.width);
    const int pixels = QrPicturePixels(modules.width);
    const size_t rowBytes = (static_cast<size_t>(pixels) + 7) / 8;
    std::string rows;
    rows.reserve((rowBytes + 1) * pixels);
    std::string row(rowBytes, '\0');
    for (int py = 0; py < pixels; ++py) {
        // Rows of one module row are equal: build one, copy it `scale` times.
        if (py % scale == 0) {
            row.assign(rowBytes, '\0');
            const int my = py / scale - kQuietZoneModules;
            for (int px = 0; px < pixels; ++px) {
                const int mx = px / scale - kQuietZoneModules;
                const bool inside = mx >= 0 && my >= 0 && mx < modules.width && my < modules.width;
                if (!inside || !modules.Dark(mx, my)) {
                    row[px / 8] = static_cast<char>(row[px / 8] | (0x80 >> (px % 8)));
                }
            }
        }
        rows.push_back('\0');
        rows += row;
    }
    return rows;
}

std::string Deflate(const std::string& data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), data.size(),
                  Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("could not compress a QR code picture");
    }
    out.resize(size);
    return out;
}

}  // namespace

std::string QrPng(const QrModules& modules) {
    const auto pixels = static_cast<std::uint32_t>(QrPicturePixels(modules.width));
    std::string header;
    AppendBigEndian(header, pixels);  // width
    AppendBigEndian(header, pixels);  // height
    // Bit depth 1, greyscale, deflate, adaptive filtering, no interlace.
    header += std::string_view("\x01\x00\x00\x00\x00", 5);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", Deflate(Scanlines(modules)));
    AppendChunk(png, "IEND", {});
    return png;
}

}  // namespace jokeserver
