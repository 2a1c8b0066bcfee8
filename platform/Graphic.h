#pragma once

#include <memory>
#include <stdexcept>

#include "platform/Persistent.h"

class QIODevice;
class QPainter;
class QRect;

// Raised for an operation a picture cannot carry out (bad row, bad colour table, too large).
class EInvalidGraphicOperation : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised when a picture cannot be written to its stream.
class EWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An abstract picture: something that can draw itself, report its size, copy
// itself with Assign, save itself, and tell a listener when it changes.
class TGraphic : public TPersistent {
public:
    // Called with the picture after every change that Changed reports.
    TNotifyEvent OnChange;

    // Paints the picture scaled into Rect of Canvas.
    virtual void Draw(QPainter& Canvas, const QRect& Rect) = 0;
    // Writes the picture in its file format to Stream; fails with EWriteError.
    virtual void SaveToStream(QIODevice& Stream) = 0;
    // A new, default picture of this picture's own class (for holders that copy pictures).
    virtual std::unique_ptr<TGraphic> NewInstance() const = 0;
    // Reports a change of the picture; the base tells OnChange.
    virtual void Changed(TPersistent* Sender);

    bool Empty() { return GetEmpty(); }
    int Width() { return GetWidth(); }
    int Height() { return GetHeight(); }

    const char* ClassName() const override { return "TGraphic"; }

protected:
    virtual bool GetEmpty() = 0;
    virtual int GetHeight() = 0;
    virtual int GetWidth() = 0;
};
