// Quillomat: short jokes from the joke service, copied or shared as a QR code.
#include "app/Unit1.h"
#include "platform/Forms.h"
#include "platform/Themes.h"

int main(int argc, char** argv) {
    Application->Initialize(argc, argv);
    Application->MainFormOnTaskBar = true;
    Application->Title = QStringLiteral("Brevlin - Quillomat");
    TStyleManager::TrySetStyle(QStringLiteral("Light"), true);
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
