#pragma once

#include <QWidget>

#include "platform/Picture.h"

// A picture box: shows its picture at the picture's own size from the top left,
// or, with Stretch, scaled to the whole box without keeping the aspect ratio.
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

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    TPicture FPicture;
    bool FStretch = false;
};
