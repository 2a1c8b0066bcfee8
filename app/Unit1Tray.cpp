// The tray icon, its menu, and hiding the window to the tray.
#include "app/HideApplicationWindow.h"
#include "app/Unit1.h"
#include "platform/InputHold.h"
#include "platform/TrayIcon.h"
#include "platform/Windows.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>

void TForm1::BindTrayHandlers() {
    Bind({
        {Button1, &TForm1::Button1Click},
        {N1, &TForm1::N1Click},
        {N2, &TForm1::N2Click},
        {N3, &TForm1::N3Click},
        {N4, &TForm1::N4Click},
        {TrayIcon1, &TForm1::TrayIcon1DblClick},
    });
    // "退出" works while a joke is awaited, also before the window first shows.
    LetThroughWhileHeld(PopupMenu1);
}

void TForm1::Button1Click(QObject* Sender) {
    N2Click(Sender);
}

void TForm1::N1Click(QObject* /*Sender*/) {
    ShowWindow(this, SW_HIDE);
    ShowWindow(this, SW_SHOW);
}

void TForm1::N2Click(QObject* /*Sender*/) {
    HideApplicationWindow();
    // Without a notification area a hidden window could not be brought back:
    // minimise it instead. Once a tray exists, hiding works as usual.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    ShowWindow(this, SW_HIDE);
}

void TForm1::N3Click(QObject* /*Sender*/) {
    Close();
}

void TForm1::N4Click(QObject* Sender) {
    Button_UpdateClick(Sender);
}

void TForm1::TrayIcon1DblClick(QObject* Sender) {
    N1Click(Sender);
}
