// Helpers for tests of the bitmap and its subclasses.
#pragma once

#include <QColor>
#include <QRect>

#include "platform/Bitmap.h"

namespace testsupport {

// Fills the rectangle through the canvas, as drawing code does.
inline void Fill(TBitmap& bitmap, const QRect& rect, const QColor& color) {
    bitmap.Canvas()->Brush()->Color = color;
    bitmap.Canvas()->FillRect(rect);
}

// A persistent class that neither assigns to nor from any other.
class TOther : public TPersistent {
public:
    const char* ClassName() const override { return "TOther"; }
};

}  // namespace testsupport
