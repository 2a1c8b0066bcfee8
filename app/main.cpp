// Quillomat: short jokes from the joke service, copied or shared as a QR code.
#include "app/RunningWindow.h"
#include "app/Unit1.h"
#include "platform/Forms.h"
#include "platform/SingleInstance.h"
#include "platform/Themes.h"
#include "platform/WinInet.h"

int main(int argc, char** argv) {
    Application->Initialize(argc, argv);
    // Started again: the running program shows its window instead, and this
    // run ends before it has a window.
    if (!ClaimSingleInstance(ShowRunningWindow)) return Application->Run();
    // The daily joke is fetched before the window first shows: its library
    // loads while the window is made.
    InternetPrepare();
    Application->MainFormOnTaskBar = true;
    Application->Title = QStringLiteral("Brevlin - Quillomat");
    TStyleManager::TrySetStyle(QStringLiteral("Light"), true);
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
