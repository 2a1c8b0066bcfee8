#include "platform/Picture.h"

TPicture::~TPicture() {
    // The listener points back at this holder; the graphic must not call it while going.
    if (FGraphic) FGraphic->OnChange = nullptr;
}

void TPicture::SetGraphic(TGraphic* Value) {
    std::unique_ptr<TGraphic> newGraphic;
    if (Value != nullptr) {
        newGraphic = Value->NewInstance();
        newGraphic->Assign(Value);  // may throw; the old picture is untouched until here
        newGraphic->OnChange = [this](TPersistent*) { Changed(); };
    }
    if (FGraphic) FGraphic->OnChange = nullptr;
    FGraphic = std::move(newGraphic);
    Changed();
}

void TPicture::Assign(TPersistent* Source) {
    if (Source == nullptr) {
        SetGraphic(nullptr);
    } else if (auto* picture = dynamic_cast<TPicture*>(Source)) {
        SetGraphic(picture->Graphic());
    } else if (auto* graphic = dynamic_cast<TGraphic*>(Source)) {
        SetGraphic(graphic);
    } else {
        TPersistent::Assign(Source);
    }
}

void TPicture::Changed() {
    if (OnChange) OnChange(this);
}
