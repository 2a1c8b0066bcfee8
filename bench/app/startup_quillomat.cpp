// The program's own start-up, ending at the main window's first paint.
#include "FirstPaint.h"
#include "app/RunningWindow.h"
#include "app/Unit1.h"
#include "platform/Forms.h"
#include "platform/SingleInstance.h"
#include "platform/Themes.h"
#include "platform/WinInet.h"

#include <QApplication>

// Claims the single instance before Form1 is created; when the claim fails, the exit code is one
// more than Run returns. The FirstPaint filter goes onto qApp ahead of CreateForm, so it is
// already there for the form's first events.
int main(int argc, char** argv) {
    Application->Initialize(argc, argv);
    if (!ClaimSingleInstance(ShowRunningWindow)) return Application->Run() + 1;
    InternetPrepare();
    Application->MainFormOnTaskBar = true;
    Application->Title = QStringLiteral("Brevlin - Quillomat");
    TStyleManager::TrySetStyle(QStringLiteral("Light"), true);
    FirstPaint watch;
    qApp->installEventFilter(&watch);
    Application->CreateForm(Form1);
    return Application->Run();
}
