#include "platform/InputHold.h"

#include "platform/FocusChain.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

bool IsMouse(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
}

bool IsKey(QEvent::Type type) {
    return type == QEvent::KeyPress || type == QEvent::KeyRelease;
}

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            return true;
        default:
            return IsMouse(type) || IsKey(type);
    }
}

bool OnAppThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && app->thread() == QThread::currentThread();
}

// The toolkit's own window for a notification-area icon (X11's embedded icon).
bool IsTrayIconWindow(const QWidget* widget) {
    return widget->inherits("QSystemTrayIconSys");
}

// The keys that press the focused button.
bool IsPressKey(const QKeyEvent& key) {
    switch (key.key()) {
        case Qt::Key_Space:
        case Qt::Key_Select:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        default:
            return false;
    }
}

// Tab or Shift+Tab: 1 forward, -1 back; 0 for any other key.
int TabDirection(const QKeyEvent& key) {
    if ((key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0) {
        return 0;
    }
    if (key.key() == Qt::Key_Backtab) return -1;
    if (key.key() != Qt::Key_Tab) return 0;
    return (key.modifiers() & Qt::ShiftModifier) != 0 ? -1 : 1;
}

// Sits in front of every window while input is held: input reaches a window
// first (the window hands it on to its widgets), so holding it there holds it all.
class Gate : public QObject {
public:
    int depth = 0;
    std::vector<QPointer<QWidget>> exits;

    void Begin() {
        if (depth++ == 0) qApp->installEventFilter(this);
    }

    void End() {
        if (--depth > 0) return;
        qApp->removeEventFilter(this);
        std::vector<Held> items = std::move(held_);
        held_.clear();
        mouse_ = Fate::Undecided;
        focusAfterHeld_.reset();
        pressedEarly_.clear();
        // Posted, so they are handled after the handler that waited has returned,
        // in the order they came; a wait that begins meanwhile holds them again.
        for (Held& item : items) {
            if (item.window && item.window->isVisible()) {
                QCoreApplication::postEvent(item.window, item.event.release());
            }
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (depth == 0 || !watched->isWindowType() || !IsUserInput(event->type())) return false;
        auto* window = static_cast<QWindow*>(watched);
        if (LetThrough(window, event)) return false;
        if (SentToAWayOut(window, event)) return true;
        FollowTheFocus(window, event);
        held_.push_back(Held{window, std::unique_ptr<QEvent>(event->clone())});
        return true;
    }

private:
    struct Held {
        QPointer<QWindow> window;
        std::unique_ptr<QEvent> event;
    };
    // What happens to the mouse input from a press until all buttons are up.
    enum class Fate { Undecided, Through, Held };

    bool IsExit(const QWidget* widget) const {
        return widget != nullptr &&
               std::any_of(exits.begin(), exits.end(), [widget](const QPointer<QWidget>& exit) {
                   return exit && (exit == widget || exit->isAncestorOf(widget));
               });
    }

    static QWidget* WidgetOf(const QWindow* window) {
        const QList<QWidget*> windows = QApplication::topLevelWidgets();
        const auto it = std::find_if(windows.begin(), windows.end(),
                                     [window](QWidget* w) { return w->windowHandle() == window; });
        return it == windows.end() ? nullptr : *it;
    }

    bool MouseForExit(QWidget* window, const QMouseEvent& mouse) const {
        if (IsTrayIconWindow(window)) {
            return mouse.button() == Qt::RightButton || (mouse.buttons() & Qt::RightButton) != 0;
        }
        return IsExit(window) || IsExit(window->childAt(mouse.position().toPoint()));
    }

    bool LetThrough(QWindow* handle, QEvent* event) {
        // An open menu of a way out takes all input, as menus do.
        if (IsExit(QApplication::activePopupWidget())) return true;
        QWidget* window = WidgetOf(handle);
        if (window == nullptr) return false;
        const QEvent::Type type = event->type();
        if (IsMouse(type)) {
            // A press decides for the moves and releases that follow it, so a
            // button never sees a release without its press or the other way round.
            auto* mouse = static_cast<QMouseEvent*>(event);
            const bool firstPress =
                (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) &&
                mouse->buttons() == mouse->button();
            if (mouse_ == Fate::Undecided || firstPress) {
                mouse_ = MouseForExit(window, *mouse) ? Fate::Through : Fate::Held;
            }
            const bool through = mouse_ == Fate::Through;
            if (mouse->buttons() == Qt::NoButton) mouse_ = Fate::Undecided;
            return through;
        }
        if (IsKey(type)) {
            // Once input waits, keys wait behind it: they may depend on it (a
            // click or Tab moves the focus, then Space presses the control
            // reached; SentToAWayOut lets such a press of a way out go).
            return !focusAfterHeld_ && (IsExit(window) || IsExit(window->focusWidget()));
        }
        return false;
    }

    // Where the focus will be once the input held so far has been handled: the
    // widget that the next key goes to then.
    QWidget* FocusAfterHeld(QWidget* window) const {
        if (focusAfterHeld_ && *focusAfterHeld_ && (*focusAfterHeld_)->window() == window) {
            return *focusAfterHeld_;
        }
        return window->focusWidget() != nullptr ? window->focusWidget() : window;
    }

    // A key that waits behind held input, but that will press a way out once
    // that input has been handled (Tab to "关闭软件", then Space), goes to it at
    // once, and so does the key's release. The input held before it would be
    // dropped as the window closes anyway.
    bool SentToAWayOut(QWindow* handle, QEvent* event) {
        if (!IsKey(event->type())) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        QWidget* target = nullptr;
        if (event->type() == QEvent::KeyRelease) {
            const auto early = pressedEarly_.find(key->key());
            if (early == pressedEarly_.end()) return false;
            target = early->second;
            if (!key->isAutoRepeat()) pressedEarly_.erase(early);
        } else {
            QWidget* window = WidgetOf(handle);
            if (window == nullptr || !IsPressKey(*key)) return false;
            target = FocusAfterHeld(window);
            if (!IsExit(target)) return false;
            pressedEarly_[key->key()] = target;
        }
        if (target != nullptr) QCoreApplication::sendEvent(target, event);
        return true;
    }

    // Moves the expected focus as held input will move it: a press gives it to
    // the control under the mouse, Tab and Shift+Tab to the next control.
    void FollowTheFocus(QWindow* handle, QEvent* event) {
        QWidget* window = WidgetOf(handle);
        if (window == nullptr || IsTrayIconWindow(window)) return;
        QWidget* focus = FocusAfterHeld(window);
        if (event->type() == QEvent::MouseButtonPress ||
            event->type() == QEvent::MouseButtonDblClick) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (QWidget* clicked = ClickFocusAt(window, mouse->position().toPoint())) {
                focus = clicked;
            }
        } else if (event->type() == QEvent::KeyPress) {
            const int direction = TabDirection(*static_cast<QKeyEvent*>(event));
            // A text box that takes Tab as text keeps the focus.
            const QVariant tabMoves = focus->property("tabChangesFocus");
            if (direction != 0 && (!tabMoves.isValid() || tabMoves.toBool())) {
                focus = NextInTabOrder(focus, direction > 0);
            }
        }
        focusAfterHeld_ = focus;
    }

    std::vector<Held> held_;
    Fate mouse_ = Fate::Undecided;
    // Where held input will leave the focus; unset while nothing is held.
    std::optional<QPointer<QWidget>> focusAfterHeld_;
    // Keys whose press went to a way out ahead of held input, and where.
    std::map<int, QPointer<QWidget>> pressedEarly_;
};

Gate& TheGate() {
    static Gate gate;
    return gate;
}

}  // namespace

TInputHold::TInputHold() : engaged_(OnAppThread()) {
    if (engaged_) TheGate().Begin();
}

TInputHold::~TInputHold() {
    if (engaged_) TheGate().End();
}

bool TInputHold::Active() {
    return OnAppThread() && TheGate().depth > 0;
}

void LetThroughWhileHeld(QWidget* control) {
    std::vector<QPointer<QWidget>>& exits = TheGate().exits;
    exits.erase(std::remove(exits.begin(), exits.end(), nullptr), exits.end());
    exits.emplace_back(control);
}
