#include "app/RunningWindow.h"

#include "app/Unit1.h"
#include "platform/Windows.h"

QWidget* ShowRunningWindow() {
    if (Form1 == nullptr || !Form1->ShownOnce()) return nullptr;
    // As "显示" does, hidden first: a window shown anew takes the focus, where X11
    // refuses the focus to a window already shown that has no newer user input
    // to show for it. Restored if it was minimised.
    ShowWindow(Form1, SW_HIDE);
    ShowWindow(Form1, SW_SHOWNORMAL);
    return Form1;
}
