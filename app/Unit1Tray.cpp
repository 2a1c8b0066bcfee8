// The tray icon, its menu, and hiding the window.
#include "app/Unit1.h"

void TForm1::BindTrayAndQrHandlers() {}
void TForm1::Button1Click(QObject*) {}
void TForm1::Button5Click(QObject*) {}
void TForm1::N1Click(QObject*) {}
void TForm1::N2Click(QObject*) {}
void TForm1::N3Click(QObject*) {}
void TForm1::N4Click(QObject*) {}
void TForm1::TrayIcon1DblClick(QObject*) {}
