// Holding back user input while an event handler waits for the network on the
// window's thread.
#pragma once

class QWidget;

// While one exists on the window's thread, the windows repaint and timers run,
// but user input waits until the last one ends and is then handled in the order
// it came, so a handler runs to its end before the next click. Input that can
// end the program is handled at once: a request to close a window, input for the
// controls passed to LetThroughWhileHeld (also a key that presses one once the
// input held before it has moved the focus there: Tab to it, then Space), and
// the right button on the notification-area icon (its menu). Held input for a window that is no
// longer shown by then is dropped. Anywhere else (no application, another thread) it does nothing.
class TInputHold {
public:
    TInputHold();
    ~TInputHold();
    TInputHold(const TInputHold&) = delete;
    TInputHold& operator=(const TInputHold&) = delete;

    // Whether input is held now.
    static bool Active();

private:
    bool engaged_;
};

// Mouse and keyboard input for `control` (for a window or a menu: for anything
// in it) is handled at once also while input is held.
void LetThroughWhileHeld(QWidget* control);
