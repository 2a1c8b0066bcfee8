// Where the keyboard focus goes, worked out without moving it: for input that
// waits, to know which control it will reach once it is handled.
#pragma once

class QPoint;
class QWidget;

// The widget that Tab (forward) or Shift+Tab moves the focus to from `from`.
QWidget* NextInTabOrder(QWidget* from, bool forward);

// The widget that a mouse press at `position` of `window` gives the focus to,
// or nullptr when it leaves the focus where it is.
QWidget* ClickFocusAt(QWidget* window, const QPoint& position);
