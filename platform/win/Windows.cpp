// Showing, hiding and styling native windows on Windows: the system calls on
// the widgets' own window handles.
#include "platform/Windows.h"

#include <windows.h>

#include <QWidget>

namespace {
HWND Native(QWidget* window) {
    return reinterpret_cast<HWND>(window->winId());
}
}  // namespace

bool ShowWindow(QWidget* window, int command) {
    if (window == nullptr) return false;
    const HWND handle = Native(window);
    const bool wasVisible = ::IsWindowVisible(handle) != 0;
    // Qt keeps its own idea of the window (visibility, layout, focus), so it
    // takes part: it hides after the system has, and prepares a window before
    // the system shows it in the way asked for.
    if (command == SW_HIDE) {
        ::ShowWindow(handle, SW_HIDE);
        window->hide();
    } else {
        window->show();
        ::ShowWindow(handle, command);
    }
    return wasVisible;
}

std::int32_t GetWindowLongW(QWidget* window, int index) {
    if (window == nullptr) return 0;
    return static_cast<std::int32_t>(::GetWindowLongW(Native(window), index));
}

std::int32_t SetWindowLongW(QWidget* window, int index, std::int32_t value) {
    if (window == nullptr) return 0;
    return static_cast<std::int32_t>(::SetWindowLongW(Native(window), index, value));
}
