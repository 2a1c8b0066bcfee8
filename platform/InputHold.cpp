#include "platform/InputHold.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <memory>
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
        keysHeld_ = false;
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
            // Once a key waits, later keys wait behind it: they may depend on it
            // (Tab, then Space on the control it reached).
            if (!keysHeld_ && (IsExit(window) || IsExit(window->focusWidget()))) return true;
            keysHeld_ = true;
            return false;
        }
        return false;
    }

    std::vector<Held> held_;
    Fate mouse_ = Fate::Undecided;
    bool keysHeld_ = false;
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
