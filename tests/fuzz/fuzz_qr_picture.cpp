// The QR code picture against the encoder, with random text and settings. Where
// the picture is painted, every pixel shows its module of the encoder's own
// symbol for the same settings (dark modules black; light modules and the quiet
// zone white); where it fails, the failure is the one the encoder or the
// geometry calls for.
#include "qr/qrcode.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <qrencode.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

struct SymbolFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// Pictures up to this side are painted and compared pixel by pixel.
constexpr std::int64_t kComparedSide = 1024;
// The bitmap refuses pictures above this many bytes of pixels.
constexpr std::int64_t kMaxBitmapBytes = std::int64_t{1} << 30;

using qrcode::EQRCodeError;
using qrcode::TQRCodeFailure;
using qrcode::TQRCodeGraphic;

void CheckPixels(TQRCodeGraphic& shown, const QRcode& symbol, int side, int margin, int blockSize) {
    if (shown.Width() != side || shown.Height() != side) Fail("picture size");
    if (shown.PixelFormat() != pf1bit ||
        shown.ColorTable() != QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}) {
        Fail("pixel format or colours");
    }
    const int width = symbol.width;
    for (int y = 0; y < side; ++y) {
        const std::uint8_t* row = shown.ScanLine(y);
        const int my = y / blockSize - margin;
        for (int x = 0; x < side; ++x) {
            const int mx = x / blockSize - margin;
            const bool inside = mx >= 0 && mx < width && my >= 0 && my < width;
            const bool dark = inside && (symbol.data[my * width + mx] & 1) != 0;
            const bool white = (row[x / 8] >> (7 - x % 8)) & 1;
            if (white == dark) Fail("a pixel differs from its module");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Now and then any size at all, to reach the geometry checks.
    const bool wild = input.ConsumeIntegralInRange<int>(0, 15) == 0;
    const std::int32_t blockSize =
        wild ? input.ConsumeIntegral<std::int32_t>() : input.ConsumeIntegralInRange(-1, 6);
    const std::int32_t margin =
        wild ? input.ConsumeIntegral<std::int32_t>() : input.ConsumeIntegralInRange(-1, 6);
    const int version = input.ConsumeIntegralInRange(-2, 42);
    const auto level = input.ConsumeIntegralInRange<std::uint8_t>(0, 4);
    const auto mode = input.ConsumeIntegralInRange<std::uint8_t>(0, 5);
    const bool caseSensitive = input.ConsumeBool();
    const bool eightBit = input.ConsumeBool();
    // A pattern repeated, so that short inputs reach every symbol's capacity.
    const auto repeat = input.ConsumeBool() ? 1 : input.ConsumeIntegralInRange(1, 4000);
    const std::string pattern = input.ConsumeRemainingBytesAsString();
    std::string text;
    for (int i = 0; i < repeat && text.size() < 8000; ++i) text += pattern;

    TQRCodeGraphic picture;
    picture.SetBlockSize(blockSize);
    picture.SetMargin(margin);
    picture.SetVersion(version);
    picture.SetLevel(static_cast<qrcode::QRecLevel>(level));
    picture.SetEncodeMode(static_cast<qrcode::QRencodeMode>(mode));
    picture.SetCaseSensitive(caseSensitive);
    picture.SetEightBit(eightBit);
    picture.SetText(text);

    errno = 0;
    std::unique_ptr<QRcode, SymbolFree> symbol(
        eightBit
            ? QRcode_encodeString8bit(text.c_str(), picture.Version(),
                                      static_cast<QRecLevel>(level))
            : QRcode_encodeString(text.c_str(), picture.Version(), static_cast<QRecLevel>(level),
                                  static_cast<QRencodeMode>(mode), caseSensitive ? 1 : 0));
    const int encoderError = errno;

    std::int64_t side = 0;
    std::int64_t bytes = 0;
    bool overflow = false;
    if (symbol) {
        const std::int64_t modules = std::int64_t{symbol->width} + 2 * std::int64_t{margin};
        overflow = __builtin_mul_overflow(modules, std::int64_t{blockSize}, &side);
        if (!overflow && side > 0 && side <= INT_MAX) bytes = (side + 31) / 32 * 4 * side;
    }
    const bool badGeometry =
        blockSize < 1 || margin < 0 || overflow || side > INT_MAX || bytes > kMaxBitmapBytes;
    // Sizes between these would cost seconds per run: only their width is checked.
    if (symbol && !badGeometry && side > kComparedSide) {
        if (picture.Width() != side) Fail("width of a large picture");
        return 0;
    }

    TQRCodeGraphic shown;
    try {
        shown.Assign(&picture);
    } catch (const EQRCodeError& e) {
        switch (e.Failure()) {
            case TQRCodeFailure::TextTooLong:
                if (symbol || encoderError != ERANGE) Fail("too long, but not for the encoder");
                return 0;
            case TQRCodeFailure::NoSymbol:
            case TQRCodeFailure::OutOfMemory:
                if (symbol || encoderError == ERANGE) Fail("no symbol, but the encoder has one");
                return 0;
            case TQRCodeFailure::BadGeometry:
                if (!symbol || !badGeometry) Fail("bad geometry for a size that fits");
                return 0;
        }
        Fail("unknown failure");
    }
    if (!symbol) Fail("painted a text the encoder has no symbol for");
    if (badGeometry) Fail("painted a picture whose size does not fit");
    CheckPixels(shown, *symbol, static_cast<int>(side), margin, blockSize);
    return 0;
}
