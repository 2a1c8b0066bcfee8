#include "qr/qrcode.h"

#include <array>
#include <bit>
#include <cstring>

namespace qrcode {

namespace {

constexpr int kMaxVersion = 40;

// Side of the picture in pixels, (SymbolWidth + 2 * Margin) * BlockSize. The module
// count fits 64 bits whatever Margin is; the product is checked as it is formed.
int PictureSide(int SymbolWidth, std::int32_t Margin, std::int32_t BlockSize) {
    const std::int64_t modules = std::int64_t{SymbolWidth} + 2 * std::int64_t{Margin};
    int side = 0;
    if (__builtin_mul_overflow(modules, BlockSize, &side)) {
        throw EQRCodeError(TQRCodeFailure::BadGeometry, "QR code picture too large");
    }
    return side;
}

// Clears a flag when the scope ends, also when an exception passes.
class TFlagReset {
public:
    explicit TFlagReset(bool& Flag) : FFlag(Flag) {}
    TFlagReset(const TFlagReset&) = delete;
    TFlagReset& operator=(const TFlagReset&) = delete;
    ~TFlagReset() { FFlag = false; }

private:
    bool& FFlag;
};

// Exclusive-ors bit 0 of each of Width module bytes into BlockSize pixels each of a
// white 1-bit row, from pixel column FirstColumn on (leftmost pixel in bit 7): dark
// modules turn their pixels black. One pixel at a time; serves any BlockSize.
void PaintModuleRowByPixel(std::uint8_t* Row, int FirstColumn, const unsigned char* Modules,
                           int Width, int BlockSize) {
    std::uint8_t* byte = Row + FirstColumn / 8;
    unsigned shift = 7u - static_cast<unsigned>(FirstColumn % 8);
    for (int x = 0; x < Width; ++x) {
        const unsigned dark = Modules[x] & 1u;
        for (int i = 0; i < BlockSize; ++i) {
            *byte ^= static_cast<std::uint8_t>(dark << shift);
            byte += shift == 0;
            shift = (shift - 1u) & 7u;
        }
    }
}

// Largest BlockSize whose pixels fit the 64-bit queue of PaintModuleRow with 7 pending.
constexpr int kMaxQueuedBlockSize = 56;
// Largest BlockSize for which eight modules' pixels fit the queue at once.
constexpr int kMaxTableBlockSize = 7;

// Bit 0 of eight module bytes as one byte, the first module in bit 7.
std::uint8_t GatherEightModules(const unsigned char* Modules) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t bytes;
        std::memcpy(&bytes, Modules, sizeof bytes);
        return static_cast<std::uint8_t>(((bytes & 0x0101010101010101u) * 0x8040201008040201u) >>
                                         56);
    } else {
        unsigned bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 1) | (Modules[i] & 1u);
        return static_cast<std::uint8_t>(bits);
    }
}

// The same as PaintModuleRowByPixel, many pixels at a time: each module's BlockSize
// pixels join a bit queue that is exclusive-ored into the row a whole byte at a time.
// With small blocks eight modules join at once, their pixels looked up in a table of
// all 256 patterns. This loop is the bulk of RenderCode.
void PaintModuleRow(std::uint8_t* Row, int FirstColumn, const unsigned char* Modules, int Width,
                    int BlockSize, const std::uint64_t* EightModulePixels) {
    if (BlockSize > kMaxQueuedBlockSize) {
        PaintModuleRowByPixel(Row, FirstColumn, Modules, Width, BlockSize);
        return;
    }
    const auto blockBits = static_cast<unsigned>(BlockSize);
    const std::uint64_t block = (std::uint64_t{1} << blockBits) - 1;
    std::uint8_t* byte = Row + FirstColumn / 8;
    // The pixels left of FirstColumn in its byte enter as 0 bits: exclusive-or keeps them.
    std::uint64_t queue = 0;
    auto queued = static_cast<unsigned>(FirstColumn % 8);
    const auto flushWholeBytes = [&] {
        while (queued >= 8) {
            queued -= 8;
            *byte++ ^= static_cast<std::uint8_t>(queue >> queued);
        }
    };
    int x = 0;
    if (EightModulePixels != nullptr) {
        for (; x + 8 <= Width; x += 8) {
            queue = (queue << (8 * blockBits)) | EightModulePixels[GatherEightModules(Modules + x)];
            queued += 8 * blockBits;
            flushWholeBytes();
        }
    }
    for (; x < Width; ++x) {
        const std::uint64_t dark = Modules[x] & 1u;
        queue = (queue << blockBits) | (block & (0 - dark));
        queued += blockBits;
        flushWholeBytes();
    }
    if (queued > 0) *byte ^= static_cast<std::uint8_t>(queue << (8 - queued));
}

// Fills Table with the pixels of every pattern of eight modules (first module in
// bit 7) at BlockSize pixels per module, the first module's pixels highest.
void FillEightModuleTable(std::array<std::uint64_t, 256>& Table, int BlockSize) {
    const auto blockBits = static_cast<unsigned>(BlockSize);
    const std::uint64_t block = (std::uint64_t{1} << blockBits) - 1;
    Table[0] = 0;
    for (unsigned pattern = 1; pattern < 256; ++pattern) {
        Table[pattern] =
            (Table[pattern >> 1] << blockBits) | (block & (0 - std::uint64_t{pattern & 1u}));
    }
}

}  // namespace

TQRCodeGraphic::TQRCodeGraphic() {
    SetPixelFormat(pf1bit);
}

TQRCodeGraphic::~TQRCodeGraphic() = default;

void TQRCodeGraphic::AssignTo(TPersistent* Dest) {
    if (FRedrawNeeded) RenderCode();
    TBitmap::AssignTo(Dest);
}

void TQRCodeGraphic::Assign(TPersistent* Source) {
    auto* source = dynamic_cast<TQRCodeGraphic*>(Source);
    if (source == nullptr) {
        TBitmap::Assign(Source);
        return;
    }
    FText = source->FText;
    FBlockSize = source->FBlockSize;
    FMargin = source->FMargin;
    FVersion = source->FVersion;
    FLevel = source->FLevel;
    FEncodeMode = source->FEncodeMode;
    FCaseSensitive = source->FCaseSensitive;
    FEightBit = source->FEightBit;
    FCode.reset();
    RenderCode();
}

void TQRCodeGraphic::Changed(TPersistent* Sender) {
    if (!FDrawing) {
        FRedrawNeeded = true;
        FCode.reset();
    }
    TBitmap::Changed(Sender);
}

void TQRCodeGraphic::Draw(QPainter& Canvas, const QRect& Rect) {
    if (FRedrawNeeded) RenderCode();
    TBitmap::Draw(Canvas, Rect);
}

bool TQRCodeGraphic::GetEmpty() {
    return FText.empty();
}

int TQRCodeGraphic::GetHeight() {
    return GetWidth();
}

int TQRCodeGraphic::GetWidth() {
    const PQRCode code = GetCode();
    if (code == nullptr) ThrowQRCodeFailure(FCodeFailure);
    return PictureSide(SymbolWidth(*code), FMargin, FBlockSize);
}

void TQRCodeGraphic::SaveToStream(QIODevice& Stream) {
    if (FRedrawNeeded) RenderCode();
    TBitmap::SaveToStream(Stream);
}

std::unique_ptr<TGraphic> TQRCodeGraphic::NewInstance() const {
    return std::make_unique<TQRCodeGraphic>();
}

void TQRCodeGraphic::SetBlockSize(std::int32_t Value) {
    if (Value == FBlockSize) return;
    FBlockSize = Value;
    Changed(this);
}

void TQRCodeGraphic::SetMargin(std::int32_t Value) {
    if (Value == FMargin) return;
    FMargin = Value;
    Changed(this);
}

void TQRCodeGraphic::SetVersion(std::int32_t Value) {
    if (Value < 0 || Value > kMaxVersion || Value == FVersion) return;
    FVersion = Value;
    Changed(this);
}

void TQRCodeGraphic::SetLevel(QRecLevel Value) {
    if (Value == FLevel) return;
    FLevel = Value;
    Changed(this);
}

void TQRCodeGraphic::SetEncodeMode(QRencodeMode Value) {
    if (Value == FEncodeMode) return;
    FEncodeMode = Value;
    Changed(this);
}

void TQRCodeGraphic::SetCaseSensitive(bool Value) {
    if (Value == FCaseSensitive) return;
    FCaseSensitive = Value;
    Changed(this);
}

void TQRCodeGraphic::SetEightBit(bool Value) {
    if (Value == FEightBit) return;
    FEightBit = Value;
    Changed(this);
}

void TQRCodeGraphic::SetText(const std::string& Value) {
    if (Value == FText) return;
    FText = Value;
    Changed(this);
}

std::size_t TQRCodeGraphic::MaxTextBytes() const {
    return MaxSymbolTextBytes(FLevel, FEightBit);
}

TQRSymbolSettings TQRCodeGraphic::SymbolSettings() const {
    return {FVersion, FLevel, FEncodeMode, FCaseSensitive, FEightBit};
}

PQRCode TQRCodeGraphic::GetCode() {
    if (!FCode) FCode = EncodeSymbol(FText, SymbolSettings(), &FCodeFailure);
    return FCode.get();
}

void TQRCodeGraphic::RenderCode() {
    FDrawing = true;
    FRedrawNeeded = false;
    const TFlagReset drawingEnds(FDrawing);

    SetPixelFormat(pf1bit);
    SetColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});

    const PQRCode code = GetCode();
    if (code == nullptr) ThrowQRCodeFailure(FCodeFailure);
    // Checked before anything is resized: these would put pixels outside their rows.
    if (FBlockSize < 1 || FMargin < 0) {
        throw EQRCodeError(TQRCodeFailure::BadGeometry,
                           "QR code block size must be at least 1 and margin at least 0");
    }
    const int width = SymbolWidth(*code);
    const int side = PictureSide(width, FMargin, FBlockSize);
    try {
        SetSize(side, side);
    } catch (const EInvalidGraphicOperation&) {
        throw EQRCodeError(TQRCodeFailure::BadGeometry, "QR code picture too large");
    }
    Canvas()->Brush()->Color = Qt::white;
    Canvas()->FillRect(QRect(0, 0, side, side));

    const auto rowBytes = static_cast<std::size_t>((side + 7) / 8);
    const int firstColumn = FMargin * FBlockSize;
    // Rows are a fixed distance apart; stepping by it spares a checked ScanLine per row.
    std::uint8_t* const top = ScanLine(0);
    const std::ptrdiff_t stride = side > 1 ? ScanLine(1) - top : 0;
    std::array<std::uint64_t, 256> eightModulePixels;
    const bool smallBlocks = FBlockSize <= kMaxTableBlockSize;
    if (smallBlocks) FillEightModuleTable(eightModulePixels, FBlockSize);
    const unsigned char* modules = SymbolModules(*code);
    for (int y = 0; y < width; ++y) {
        std::uint8_t* row = top + std::ptrdiff_t{(FMargin + y) * FBlockSize} * stride;
        PaintModuleRow(row, firstColumn, modules, width, FBlockSize,
                       smallBlocks ? eightModulePixels.data() : nullptr);
        modules += width;
        for (int copy = 1; copy < FBlockSize; ++copy)
            std::memcpy(row + copy * stride, row, rowBytes);
    }
}

}  // namespace qrcode
