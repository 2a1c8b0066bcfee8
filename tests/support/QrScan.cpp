/*
 * Scans a grey picture with zbar and returns the contents of the QR codes found. The picture is
 * copied into a larger white buffer, which zbar reads in place; the scanner and image are freed by
 * their owners on return.
 */
#include "QrScan.h"

#include <zbar.h>

#include <algorithm>
#include <memory>

namespace testsupport {
namespace {

// White pixels added on each side of the picture.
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
    // Y800 wants rows without padding.
    std::vector<unsigned char> y800(std::size_t{width} * height, 0xFF);
    for (int y = 0; y < picture.height; ++y) {
        // Shifted by the frame: in a picture 100 wide, rows become 132 and the first pixel lands
        // at 16 * 132 + 16 = 2128.
        std::copy_n(picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * picture.width,
                    picture.width, y800.begin() + (y + kFrame) * width + kFrame);
    }
    std::unique_ptr<zbar_image_scanner_t, ScannerFree> scanner(zbar_image_scanner_create());
    // ZBAR_NONE addresses all symbologies, so this must come before QR codes are switched on.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar_image_t, ImageFree> image(zbar_image_create());
    zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image.get(), width, height);
    // With no cleanup handler zbar does not free the buffer; y800 has to outlive the image.
    zbar_image_set_data(image.get(), y800.data(), y800.size(), nullptr);

    std::vector<std::string> found;
    if (zbar_scan_image(scanner.get(), image.get()) > 0) {
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image.get()); symbol != nullptr;
             symbol = zbar_symbol_next(symbol)) {
            // The length is passed because binary contents may include zero bytes.
            found.emplace_back(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
        }
    }
    return found;
}

}  // namespace testsupport
