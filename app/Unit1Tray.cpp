// The tray icon, its menu, and hiding the window to the tray.
#include "app/HideApplicationWindow.h"
#include "app/Unit1.h"
#include "platform/TrayIcon.h"
#include "platform/Windows.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QSystemTrayIcon>

void TForm1::BindTrayAndQrHandlers() {
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(Button5); });
    connect(N1, &QAction::triggered, this, [this] { N1Click(N1); });
    connect(N2, &QAction::triggered, this, [this] { N2Click(N2); });
    connect(N3, &QAction::triggered, this, [this] { N3Click(N3); });
    connect(N4, &QAction::triggered, this, [this] { N4Click(N4); });
    connect(TrayIcon1, &TTrayIcon::DblClick, this, [this] { TrayIcon1DblClick(TrayIcon1); });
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
