#include "QrPictures.h"

#include <png.h>

#include <algorithm>
#include <memory>

#ifdef QUILLOMAT_HAVE_RSVG
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif

namespace testsupport {

std::optional<GreyPicture> ReadPng(std::string_view file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
    // Set between the two read calls: libpng then converts colour or palette files to grey itself,
    // and PNG_IMAGE_SIZE counts one byte per pixel.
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
    // From here on each early return releases the handle.
    std::unique_ptr<RsvgHandle, decltype(&g_object_unref)> owner(handle, g_object_unref);
    double width = 0;
    double height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) return std::nullopt;
    GreyPicture picture;
    // Fractions are cut off, so a width of 100.7 gives 100 pixels, while the viewport keeps the
    // exact size.
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height),
        cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cairo(cairo_create(surface.get()),
                                                             cairo_destroy);
    // White goes on first, since parts the document leaves unpainted would otherwise stay black
    // and swallow dark modules.
    cairo_set_source_rgb(cairo.get(), 1, 1, 1);
    cairo_paint(cairo.get());
    const RsvgRectangle viewport{0, 0, width, height};
    if (!rsvg_handle_render_document(handle, cairo.get(), &viewport, &error)) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // Drawing may still be pending; cairo asks for a flush before the pixels are read directly.
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // A row may take more bytes than width * 4, so rows are stepped by the stride.
    const int stride = cairo_image_surface_get_stride(surface.get());
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // RGB24: a 32-bit word per pixel, 0x00RRGGBB in native byte order.
            std::uint32_t pixel = 0;
            std::copy_n(data + y * stride + x * 4, 4, reinterpret_cast<unsigned char*>(&pixel));
            const unsigned red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF,
                           blue = pixel & 0xFF;
            // The weights add up to 1000, so white stays 255 and pure red becomes 76.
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
    // The same result as for a refused document; CanRenderSvg tells the two cases apart.
    return std::nullopt;
}

#endif

}  // namespace testsupport
