#include "platform/TrayIcon.h"

#include <QApplication>
#include <QMouseEvent>

TTrayIcon::TTrayIcon(QObject* parent) : QSystemTrayIcon(parent) {
    connect(this, &QSystemTrayIcon::activated, this, &TTrayIcon::OnActivated);
    // On X11 the icon is a widget of the toolkit's own, which turns a second
    // middle press into a double-click event and reports nothing for it.
    qApp->installEventFilter(this);
}

TTrayIcon::~TTrayIcon() {
    if (qApp) qApp->removeEventFilter(this);
}

void TTrayIcon::OnActivated(ActivationReason reason) {
    if (reason == DoubleClick) {
        emit DblClick();
    } else if (reason == MiddleClick) {
        // Hosts that report every middle click: two within the double-click
        // time make a double click.
        if (lastMiddleClick_.isValid() &&
            lastMiddleClick_.elapsed() <= QApplication::doubleClickInterval()) {
            lastMiddleClick_.invalidate();
            emit DblClick();
        } else {
            lastMiddleClick_.start();
        }
    }
}

bool TTrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick && watched->inherits("QSystemTrayIconSys") &&
        static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton) {
        lastMiddleClick_.invalidate();
        emit DblClick();
        return true;
    }
    return false;
}
