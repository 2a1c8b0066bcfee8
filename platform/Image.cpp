#include "platform/Image.h"

#include <QPainter>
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

void TImage::paintEvent(QPaintEvent* /*Event*/) {
    TGraphic* graphic = FPicture.Graphic();
    if (graphic == nullptr || graphic->Empty()) return;
    QPainter painter(this);
    // A picture that cannot produce its pixels shows nothing; an exception must not
    // leave the event handler.
    try {
        const QRect target = FStretch ? rect() : QRect(0, 0, graphic->Width(), graphic->Height());
        graphic->Draw(painter, target);
    } catch (const std::exception&) {
    }
}
