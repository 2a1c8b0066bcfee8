/*
 * Keeps a resizable bitmap in a QImage, either 1-bit with two colours or 32-bit, and fills, draws
 * and saves it. FWidth and FHeight hold the requested size, while FImage stays null until both are
 * positive, so code that touches pixels checks for null first. Size changes end in SetSize, which
 * alone allocates from nothing. Canvas fills go through FillPixels, and changes are announced with
 * Changed after the new state is in place.
 */
#include "platform/Bitmap.h"

#include <QIODevice>
#include <QImageWriter>
#include <QPainter>
#include <QRect>
#include <algorithm>
#include <cstring>

#include "platform/BmpWriter.h"

namespace {

// Index of the entry of Table nearest to Color (the first of equals).
int NearestIndex(const QList<QRgb>& Table, const QColor& Color) {
    // Squared RGB distance, alpha ignored. Pure red is 65025 from black and 130050 from white, so
    // the default table gives index 0. The strict comparison below keeps the first of equals.
    const QRgb rgb = Color.rgb();
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < Table.size(); ++i) {
        const long dr = qRed(Table[i]) - qRed(rgb);
        const long dg = qGreen(Table[i]) - qGreen(rgb);
        const long db = qBlue(Table[i]) - qBlue(rgb);
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

void ApplyMask(std::uint8_t& Byte, std::uint8_t Mask, bool Set) {
    Byte = Set ? static_cast<std::uint8_t>(Byte | Mask) : static_cast<std::uint8_t>(Byte & ~Mask);
}

// Sets (or clears) the bits of pixels First..Last-1 of a 1-bit row, leftmost pixel in bit 7.
void FillBits(std::uint8_t* Row, int First, int Last, bool Set) {
    // Needs First < Last. Pixels 3 to 5 (First 3, Last 6) lie in one byte: head mask 0x1F and tail
    // mask 0xFC combine to 0x1C. For First 5, Last 18 the masks are 0x07 and 0xC0, with one whole
    // byte between them.
    const int firstByte = First / 8;
    const int lastByte = (Last - 1) / 8;
    const auto headMask = static_cast<std::uint8_t>(0xFF >> (First % 8));
    const auto tailMask = static_cast<std::uint8_t>(0xFF << (7 - (Last - 1) % 8));
    if (firstByte == lastByte) {
        ApplyMask(Row[firstByte], headMask & tailMask, Set);
        return;
    }
    ApplyMask(Row[firstByte], headMask, Set);
    std::memset(Row + firstByte + 1, Set ? 0xFF : 0x00,
                static_cast<std::size_t>(lastByte - firstByte - 1));
    ApplyMask(Row[lastByte], tailMask, Set);
}

// Pixel memory a bitmap may take; beyond it a resize fails instead of exhausting memory.
constexpr std::int64_t kMaxImageBytes = std::int64_t{1} << 30;

}  // namespace

void TCanvas::FillRect(const QRect& Rect) {
    FOwner.FillPixels(Rect, FBrush.Color);
    // Reported even when clipping left nothing to paint; FillPixels itself reports nothing.
    FOwner.Changed(&FOwner);
}

// The canvas only stores the reference here, so handing it the bitmap still under construction
// uses none of its state.
TBitmap::TBitmap() : FColorTable{qRgb(0, 0, 0), qRgb(255, 255, 255)}, FCanvas(*this) {}

TBitmap::~TBitmap() = default;

QImage::Format TBitmap::ImageFormat() const {
    return FPixelFormat == pf1bit ? QImage::Format_Mono : QImage::Format_RGB32;
}

void TBitmap::Assign(TPersistent* Source) {
    // Emptying keeps the pixel format and colour table for the next SetSize.
    if (Source == nullptr) {
        FImage = QImage();
        FWidth = 0;
        FHeight = 0;
        Changed(this);
        return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(Source)) {
        // Assigning a bitmap to itself copies nothing but still reports a change.
        if (bitmap != this) {
            FPixelFormat = bitmap->FPixelFormat;
            FColorTable = bitmap->FColorTable;
            FWidth = bitmap->FWidth;
            FHeight = bitmap->FHeight;
            FImage = bitmap->FImage;  // shared until one side writes
        }
        Changed(this);
        return;
    }
    TGraphic::Assign(Source);
}

void TBitmap::Draw(QPainter& Canvas, const QRect& Rect) {
    if (!FImage.isNull()) Canvas.drawImage(Rect, FImage);
}

void TBitmap::SaveToStream(QIODevice& Stream) {
    // An empty 1-bit bitmap is written as a 0 x 0 file, whereas an empty 32-bit one is refused
    // below.
    if (FPixelFormat == pf1bit) {
        WriteMonoBmp(FImage, FColorTable, Stream);
        return;
    }
    if (FImage.isNull()) throw EInvalidGraphicOperation("Cannot save an empty bitmap");
    QImageWriter writer(&Stream, "bmp");
    if (!writer.write(FImage)) throw EWriteError("Stream write error");
}

std::unique_ptr<TGraphic> TBitmap::NewInstance() const {
    return std::make_unique<TBitmap>();
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
    if (Value == FPixelFormat) return;
    FPixelFormat = Value;
    // Without pixels only the format is recorded, and SetSize uses it when it allocates.
    if (!FImage.isNull()) {
        FImage = Value == pf1bit
                     ? FImage.convertToFormat(QImage::Format_Mono, FColorTable, Qt::ThresholdDither)
                     : FImage.convertToFormat(QImage::Format_RGB32);
    }
    Changed(this);
}

void TBitmap::SetColorTable(const QList<QRgb>& Value) {
    if (Value.size() != 2) throw EInvalidGraphicOperation("A 1-bit bitmap needs two colours");
    if (Value == FColorTable) return;
    FColorTable = Value;
    // Pixel indices stay as they are, so existing pixels take on the new colours. In pf32bit the
    // table is only stored for a later conversion.
    if (FPixelFormat == pf1bit && !FImage.isNull()) FImage.setColorTable(FColorTable);
    Changed(this);
}

void TBitmap::SetWidth(int Value) {
    // While the other side is 0 this only records the number: width 100 and then height 50
    // allocates once, at the second call.
    SetSize(Value, FHeight);
}

void TBitmap::SetHeight(int Value) {
    SetSize(FWidth, Value);
}

void TBitmap::SetSize(int NewWidth, int NewHeight) {
    if (NewWidth < 0 || NewHeight < 0) throw EInvalidGraphicOperation("Invalid bitmap size");
    if (NewWidth == FWidth && NewHeight == FHeight) return;
    // Bytes per row: 1-bit rows are padded to 4 bytes, so 33 pixels take 8.
    const std::int64_t rowBytes = FPixelFormat == pf1bit ? (std::int64_t{NewWidth} + 31) / 32 * 4
                                                         : std::int64_t{NewWidth} * 4;
    if (rowBytes * NewHeight > kMaxImageBytes) throw EInvalidGraphicOperation("Bitmap too large");
    // Built aside and moved in last, so a throw leaves the old bitmap untouched. It stays null
    // when a side is 0, which discards the pixels.
    QImage image;
    if (NewWidth > 0 && NewHeight > 0) {
        if (FImage.isNull()) {
            image = QImage(NewWidth, NewHeight, ImageFormat());
            if (!image.isNull()) {
                // A new QImage has uninitialised pixels.
                image.fill(0);
                if (FPixelFormat == pf1bit) image.setColorTable(FColorTable);
            }
        } else {
            image = FImage.copy(0, 0, NewWidth, NewHeight);  // fills new area with 0
        }
        if (image.isNull()) throw EInvalidGraphicOperation("Bitmap too large");
    }
    FImage = std::move(image);
    FWidth = NewWidth;
    FHeight = NewHeight;
    Changed(this);
}

std::uint8_t* TBitmap::ScanLine(int Row) {
    if (Row < 0 || Row >= FHeight || FImage.isNull()) {
        throw EInvalidGraphicOperation("Scan line index out of range");
    }
    // The non-const scanLine first detaches pixels shared through Assign, so writes do not reach
    // the other bitmap.
    return FImage.scanLine(Row);
}

const std::uint8_t* TBitmap::ScanLine(int Row) const {
    if (Row < 0 || Row >= FHeight || FImage.isNull()) {
        throw EInvalidGraphicOperation("Scan line index out of range");
    }
    // Reads without detaching, so shared pixels stay shared.
    return FImage.constScanLine(Row);
}

bool TBitmap::GetEmpty() {
    return FImage.isNull();
}

void TBitmap::FillPixels(const QRect& Rect, const QColor& Color) {
    // The row writes below are unchecked and rely on this clipping.
    const QRect area = Rect.intersected(QRect(0, 0, FWidth, FHeight));
    if (area.isEmpty() || FImage.isNull()) return;
    if (FPixelFormat == pf1bit) {
        const bool set = NearestIndex(FColorTable, Color) == 1;
        if (area == FImage.rect()) {  // the whole bitmap: padding bits may take the colour too
            std::memset(FImage.bits(), set ? 0xFF : 0x00,
                        static_cast<std::size_t>(FImage.sizeInBytes()));
            return;
        }
        for (int y = area.top(); y <= area.bottom(); ++y) {
            // QRect's right() is the last column inside, while FillBits wants one past it: left 3
            // and width 3 give 3 and 6.
            FillBits(FImage.scanLine(y), area.left(), area.right() + 1, set);
        }
        return;
    }
    const QRgb rgb = Color.rgb();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(FImage.scanLine(y));
        std::fill(row + area.left(), row + area.right() + 1, rgb);
    }
}
