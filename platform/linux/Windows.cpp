/*
 * Maps Win32-style window calls onto QWidget. Extended style bits are kept in a dynamic property
 * on the widget, while the tool-window bit is also reflected in the Qt window type, so reading
 * merges the two and writing updates both. A null window yields false or 0.
 */
#include "platform/Windows.h"

#include <QVariant>
#include <QWidget>

namespace {
constexpr const char* kExStyleProperty = "quillomatExStyle";
}

bool ShowWindow(QWidget* window, int command) {
    if (window == nullptr) return false;
    // Read before the switch, because the result is the former visibility.
    const bool wasVisible = window->isVisible();
    switch (command) {
        case SW_HIDE:
            window->hide();
            break;
        case SW_SHOWNORMAL:
            window->showNormal();
            window->raise();
            window->activateWindow();
            break;
        case SW_SHOW:
            // show() keeps the window state, so a minimised window stays so.
            window->show();
            if (!window->isMinimized()) {
                window->raise();
                window->activateWindow();
            }
            break;
        default:
            break;
    }
    return wasVisible;
}

std::int32_t GetWindowLongW(QWidget* window, int index) {
    if (window == nullptr || index != GWL_EXSTYLE) return 0;
    std::int32_t style = window->property(kExStyleProperty).toInt();
    // A widget created as Qt::Tool reports the bit even if no style was ever stored.
    if (window->windowType() == Qt::Tool) style |= WS_EX_TOOLWINDOW;
    return style;
}

std::int32_t SetWindowLongW(QWidget* window, int index, std::int32_t value) {
    if (window == nullptr || index != GWL_EXSTYLE) return 0;
    const std::int32_t previous = GetWindowLongW(window, index);
    window->setProperty(kExStyleProperty, value);
    const bool tool = (value & WS_EX_TOOLWINDOW) != 0;
    if (tool != (window->windowType() == Qt::Tool)) {
        const bool visible = window->isVisible();
        window->setWindowFlag(Qt::Tool, tool);
        // Qt::Tool contains the Qt::Window bit, so clearing it alone would turn a widget with a
        // parent into an embedded child.
        if (!tool) window->setWindowFlag(Qt::Window, true);
        // Changing the flags hides a window; keep it as it was.
        if (visible) window->show();
    }
    return previous;
}
