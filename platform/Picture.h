#pragma once

#include <memory>

#include "platform/Graphic.h"

// Holds one picture of any graphic class (or none) as its own copy, and passes the
// picture's change notices on to its own OnChange.
class TPicture : public TPersistent {
public:
    TPicture() = default;
    ~TPicture() override;

    // Called after the held picture is replaced or reports a change.
    TNotifyEvent OnChange;

    // The held picture, or nullptr.
    TGraphic* Graphic() const { return FGraphic.get(); }
    // Holds a copy of Value: a new graphic of Value's class filled with its Assign.
    // When that copy fails the exception passes on and the old picture stays.
    // nullptr clears the picture.
    void SetGraphic(TGraphic* Value);

    // Accepts a graphic, another picture (its graphic) or nullptr (clears).
    void Assign(TPersistent* Source) override;
    const char* ClassName() const override { return "TPicture"; }

private:
    void Changed();

    std::unique_ptr<TGraphic> FGraphic;
};
