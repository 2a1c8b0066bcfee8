#include "QrPictures.h"

#include <png.h>
#include <zbar.h>

#include <algorithm>
#include <memory>

#ifdef QUILLOMAT_HAVE_RSVG
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif

namespace testsupport {
namespace {

// A white frame around the picture, so that one without a quiet zone scans too
// and a quiet zone of its own is not what makes it scan.
constexpr int kFrame = 16;

struct ScannerFree {
    void operator()(zbar::zbar_image_scanner_t* scanner) const {
        zbar::zbar_image_scanner_destroy(scanner);
    }
};
struct ImageFree {
    void operator()(zbar::zbar_image_t* image) const { zbar::zbar_image_destroy(image); }
};

}  // namespace

std::vector<std::string> ScanQrCodes(const GreyPicture& picture) {
    using namespace zbar;
    const auto width = static_cast<unsigned>(picture.width + 2 * kFrame);
    const auto height = static_cast<unsigned>(picture.height + 2 * kFrame);
    std::vector<unsigned char> y800(std::size_t{width} * height, 0xFF);
    for (int y = 0; y < picture.height; ++y) {
        std::copy_n(picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * picture.width,
                    picture.width, y800.begin() + (y + kFrame) * width + kFrame);
    }
    std::unique_ptr<zbar_image_scanner_t, ScannerFree> scanner(zbar_image_scanner_create());
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar_image_t, ImageFree> image(zbar_image_create());
    zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image.get(), width, height);
    zbar_image_set_data(image.get(), y800.data(), y800.size(), nullptr);

    std::vector<std::string> found;
    if (zbar_scan_image(scanner.get(), image.get()) > 0) {
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image.get()); symbol != nullptr;
             symbol = zbar_symbol_next(symbol)) {
            found.emplace_back(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
        }
    }
    return found;
}

std::optional<GreyPicture> ReadPng(std::string_view file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
    image.format = PNG_FORMAT_GRAY;
    GreyPicture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

#ifdef QUILLOMAT_HAVE_RSVG

bool CanRenderSvg() {
    return true;
}

std::optional<GreyPicture> RenderSvg(std::string_view svg) {
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (handle == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::unique_ptr<RsvgHandle, decltype(&g_object_unref)> owner(handle, g_object_unref);
    double width = 0;
    double height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) return std::nullopt;
    GreyPicture picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height),
        cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cairo(cairo_create(surface.get()),
                                                             cairo_destroy);
    cairo_set_source_rgb(cairo.get(), 1, 1, 1);
    cairo_paint(cairo.get());
    const RsvgRectangle viewport{0, 0, width, height};
    if (!rsvg_handle_render_document(handle, cairo.get(), &viewport, &error)) {
        g_clear_error(&error);
        return std::nullopt;
    }
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // RGB24: a 32-bit word per pixel, 0x00RRGGBB in native byte order.
            std::uint32_t pixel = 0;
            std::copy_n(data + y * stride + x * 4, 4, reinterpret_cast<unsigned char*>(&pixel));
            const unsigned red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF,
                           blue = pixel & 0xFF;
            picture.pixels[static_cast<size_t>(y) * picture.width + x] =
                static_cast<std::uint8_t>((red * 299 + green * 587 + blue * 114) / 1000);
        }
    }
    return picture;
}

#else

bool CanRenderSvg() {
    return false;
}

std::optional<GreyPicture> RenderSvg(std::string_view) {
    return std::nullopt;
}

#endif

}  // namespace testsupport
