// Helpers for tests of the bitmap and its subclasses.
#pragma once

#include <QColor>
#include <QRect>

#include "platform/Bitmap.h"

namespace testsupport {

// Fills the rectangle through the canvas, as drawing code does.
inline void Fill(TBitmap& Bitmap, const QRect& Rect, const QColor& Color) {
    Bitmap.Canvas()->Brush()->Color = Color;
    Bitmap.Canvas()->FillRect(Rect);
}

// A persistent class that neither assigns to nor from any other.
class TOther : public TPersistent {
public:
    const char* ClassName() const override { return "TOther"; }
};

}  // namespace testsupport
