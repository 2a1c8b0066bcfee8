// Writes the QR code of the bytes on standard input as a PGM picture on standard
// output: level L, two pixels a module, a quiet zone of four, with an optional
// ECI designator in front (argument: 0 for none, else the ECI number). Feeds
// run-charset-table.py, which asks every decoder what text it shows. The data is
// one 8-bit segment: how the encoder splits digit runs has no bearing on charsets.
#include <qrencode.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

namespace {

struct InputFree {
    void operator()(QRinput* input) const { QRinput_free(input); }
};
struct CodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

constexpr int kPixels = 2;
constexpr int kQuiet = 4;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ECI < bytes > picture.pgm   (ECI 0: none)\n", argv[0]);
        return 2;
    }
    const unsigned eci = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    const std::string data((std::istreambuf_iterator<char>(std::cin)), {});
    std::unique_ptr<QRinput, InputFree> input(QRinput_new2(0, QR_ECLEVEL_L));
    if (!input || (eci != 0 && QRinput_appendECIheader(input.get(), eci) != 0) ||
        QRinput_append(input.get(), QR_MODE_8, static_cast<int>(data.size()),
                       reinterpret_cast<const unsigned char*>(data.data())) != 0) {
        std::perror("qr_charset_forms: input");
        return 1;
    }
    std::unique_ptr<QRcode, CodeFree> code(QRcode_encodeInput(input.get()));
    if (!code) {
        std::perror("qr_charset_forms: encode");
        return 1;
    }
    const int width = code->width;
    const int side = (width + 2 * kQuiet) * kPixels;
    std::printf("P5 %d %d 255\n", side, side);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int mx = x / kPixels - kQuiet, my = y / kPixels - kQuiet;
            const bool dark = mx >= 0 && my >= 0 && mx < width && my < width &&
                              (code->data[my * width + mx] & 1) != 0;
            std::putchar(dark ? 0 : 255);
        }
    }
    return 0;
}
