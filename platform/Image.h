#pragma once

#include <QWidget>

#include "platform/Picture.h"

// A picture box: shows its picture at the picture's own size from the top left,
// or, with Stretch, scaled to the whole box without keeping the aspect ratio, or,
// with a cell size, as a grid of square cells enlarged by a whole number.
// Repaints whenever the picture changes.
class TImage : public QWidget {
    Q_OBJECT

public:
    explicit TImage(QWidget* Parent = nullptr);
    ~TImage() override;

    TPicture* Picture() { return &FPicture; }
    // The graphic the box shows now, or nullptr.
    TGraphic* Graphic() const { return FPicture.Graphic(); }

    bool Stretch() const { return FStretch; }
    void SetStretch(bool Value);

    // When above 0 (it takes precedence over Stretch): the picture is a grid of
    // cells of CellSize x CellSize of its pixels, shown centred on white with each
    // cell as the same whole number of screen pixels, the largest that lets the
    // picture fit the box. For pictures whose cells must stay even, like the
    // modules of a QR code.
    int CellSize() const { return FCellSize; }
    void SetCellSize(int Value);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    void PaintWholeCells(QPainter& Painter, TGraphic& Graphic);

    TPicture FPicture;
    bool FStretch = false;
    int FCellSize = 0;
};
