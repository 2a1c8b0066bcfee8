#include "platform/Image.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <exception>

TImage::TImage(QWidget* Parent) : QWidget(Parent) {
    FPicture.OnChange = [this](TPersistent*) { update(); };
}

TImage::~TImage() {
    FPicture.OnChange = nullptr;
}

void TImage::SetStretch(bool Value) {
    if (Value == FStretch) return;
    FStretch = Value;
    update();
}

void TImage::SetCellSize(int Value) {
    if (Value == FCellSize) return;
    FCellSize = Value;
    update();
}

void TImage::PaintWholeCells(QPainter& Painter, TGraphic& Graphic) {
    Painter.fillRect(rect(), Qt::white);
    const int cellsWide = Graphic.Width() / FCellSize;
    const int cellsHigh = Graphic.Height() / FCellSize;
    if (cellsWide <= 0 || cellsHigh <= 0) return;
    // Cells are whole pixels of the screen, which may hold several per pixel of the box.
    const qreal ratio = devicePixelRatioF();
    const int screenWide = static_cast<int>(width() * ratio);
    const int screenHigh = static_cast<int>(height() * ratio);
    const int pixels = std::max(1, std::min(screenWide / cellsWide, screenHigh / cellsHigh));

    // One pixel per cell, taken from its middle, then each repeated `pixels` times
    // in both directions: no scaling filter gets to make cells uneven.
    QImage own(Graphic.Width(), Graphic.Height(), QImage::Format_RGB32);
    QImage shown(cellsWide * pixels, cellsHigh * pixels, QImage::Format_RGB32);
    if (own.isNull() || shown.isNull()) return;  // more than memory holds
    own.fill(Qt::white);
    {
        QPainter ownPainter(&own);
        Graphic.Draw(ownPainter, own.rect());
    }
    for (int y = 0; y < shown.height(); ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(
            own.constScanLine((y / pixels) * FCellSize + FCellSize / 2));
        auto* row = reinterpret_cast<QRgb*>(shown.scanLine(y));
        for (int x = 0; x < shown.width(); ++x) {
            row[x] = source[(x / pixels) * FCellSize + FCellSize / 2];
        }
    }
    shown.setDevicePixelRatio(ratio);
    const QPoint corner((screenWide - shown.width()) / 2, (screenHigh - shown.height()) / 2);
    Painter.drawImage(QPointF(corner) / ratio, shown);
}

void TImage::paintEvent(QPaintEvent* /*Event*/) {
    TGraphic* graphic = FPicture.Graphic();
    if (graphic == nullptr || graphic->Empty()) return;
    QPainter painter(this);
    // A picture that cannot produce its pixels shows nothing; an exception must not
    // leave the event handler.
    try {
        if (FCellSize > 0) {
            PaintWholeCells(painter, *graphic);
            return;
        }
        const QRect target = FStretch ? rect() : QRect(0, 0, graphic->Width(), graphic->Height());
        graphic->Draw(painter, target);
    } catch (const std::exception&) {
    }
}
