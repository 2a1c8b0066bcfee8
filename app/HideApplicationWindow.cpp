/*
 * Hides the window first, then adds the tool-window bit while keeping its other extended style
 * bits.
 */
#include "app/HideApplicationWindow.h"

#include "platform/Forms.h"
#include "platform/Windows.h"

void HideApplicationWindow() {
    QWidget* window = Application->Handle();
    ShowWindow(window, SW_HIDE);
    const std::int32_t style = GetWindowLongW(window, GWL_EXSTYLE);
    SetWindowLongW(window, GWL_EXSTYLE, style | WS_EX_TOOLWINDOW);
}
