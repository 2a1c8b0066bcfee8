#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <cstdint>

#include "platform/Graphic.h"

class QRect;
class TBitmap;

// Pixel layouts of a bitmap: one bit per pixel with a two-entry colour table
// (the leftmost pixel of a byte is its most significant bit), or 32-bit true colour.
enum TPixelFormat { pf1bit, pf32bit };

struct TBrush {
    QColor Color = Qt::white;
};

// Drawing surface of a bitmap. Drawing on it reports a change of the bitmap.
class TCanvas {
public:
    TBrush* Brush() { return &FBrush; }
    // Fills Rect (clipped to the bitmap) with the brush colour; in pf1bit with the
    // colour table entry nearest to it.
    void FillRect(const QRect& Rect);

private:
    friend class TBitmap;
    explicit TCanvas(TBitmap& Owner) : FOwner(Owner) {}

    TBitmap& FOwner;
    TBrush FBrush;
};

// An in-memory bitmap. Changes of size, pixel format, colour table and drawing on
// the canvas reach Changed; writing straight into scan lines reports nothing.
class TBitmap : public TGraphic {
public:
    TBitmap();
    ~TBitmap() override;

    // Copies another bitmap's pixels, format and colour table (nullptr empties this
    // one); other sources go to the base.
    void Assign(TPersistent* Source) override;
    void Draw(QPainter& Canvas, const QRect& Rect) override;
    // Writes a BMP file: pf1bit as a 1-bit file with the colour table, pf32bit as true colour.
    void SaveToStream(QIODevice& Stream) override;
    std::unique_ptr<TGraphic> NewInstance() const override;
    const char* ClassName() const override { return "TBitmap"; }

    TPixelFormat PixelFormat() const { return FPixelFormat; }
    // Converts the pixels to Value (pf1bit maps each pixel to the nearest colour table entry).
    void SetPixelFormat(TPixelFormat Value);

    // The pf1bit colour table, index 0 then index 1.
    QList<QRgb> ColorTable() const { return FColorTable; }
    // Fails with EInvalidGraphicOperation unless Value has exactly two entries.
    void SetColorTable(const QList<QRgb>& Value);

    // Resizing keeps the pixels that stay inside; new pixels are 0 (colour 0 in pf1bit).
    void SetWidth(int Value);
    void SetHeight(int Value);
    // Fails with EInvalidGraphicOperation for a negative or unallocatable size.
    void SetSize(int NewWidth, int NewHeight);

    TCanvas* Canvas() { return &FCanvas; }

    // The bytes of pixel row Row; fails with EInvalidGraphicOperation when Row is outside.
    std::uint8_t* ScanLine(int Row);
    const std::uint8_t* ScanLine(int Row) const;

protected:
    bool GetEmpty() override;
    int GetHeight() override { return FHeight; }
    int GetWidth() override { return FWidth; }

private:
    friend class TCanvas;
    void FillPixels(const QRect& Rect, const QColor& Color);
    QImage::Format ImageFormat() const;

    TPixelFormat FPixelFormat = pf32bit;
    QList<QRgb> FColorTable;
    int FWidth = 0;
    int FHeight = 0;
    QImage FImage;  // null while either side is 0
    TCanvas FCanvas;
};
