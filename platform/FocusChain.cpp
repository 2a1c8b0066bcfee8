#include "platform/FocusChain.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QWidget>

namespace {

QWidget* DeepestFocusProxy(QWidget* widget) {
    QWidget* proxy = widget->focusProxy();
    while (proxy != nullptr && proxy->focusProxy() != nullptr) proxy = proxy->focusProxy();
    return proxy;
}

}  // namespace

// Found the way the toolkit finds it: the next (or previous) widget in the
// window's focus chain that takes focus by Tab, a compound widget entered
// through its focus proxy.
QWidget* NextInTabOrder(QWidget* from, bool forward) {
    QWidget* window = from->window();
    const Qt::FocusPolicy takes =
        QGuiApplication::styleHints()->tabFocusBehavior() == Qt::TabFocusAllControls
            ? Qt::TabFocus
            : Qt::StrongFocus;
    QWidget* found = from;
    for (QWidget* test = from->nextInFocusChain(); test != nullptr && test != from;
         test = test->nextInFocusChain()) {
        QWidget* proxy = DeepestFocusProxy(test);
        const QWidget* taker = proxy != nullptr ? proxy : test;
        const Qt::FocusPolicy policy = taker->isEnabled() ? taker->focusPolicy() : Qt::NoFocus;
        const bool composite =
            proxy != nullptr && (forward ? proxy->isAncestorOf(test) : test->isAncestorOf(proxy));
        if ((policy & takes) == takes && !composite && test->isVisibleTo(window) &&
            test->isEnabled() && from != proxy) {
            found = test;
            if (forward) break;
        }
    }
    QWidget* proxy = DeepestFocusProxy(found);
    return proxy != nullptr ? proxy : found;
}

// The toolkit gives the focus to the first widget, from the one pressed up to
// its window, that takes it by a click.
QWidget* ClickFocusAt(QWidget* window, const QPoint& position) {
    QWidget* widget = window->childAt(position);
    for (; widget != nullptr; widget = widget->parentWidget()) {
        if (widget->isEnabled() && (widget->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
            return widget;
        }
        if (widget->isWindow()) break;
    }
    return nullptr;
}
