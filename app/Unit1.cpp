/*
 * Fills the main window with jokes from the service and wires its buttons to their handlers.
 * Construction creates the controls and then binds them, in that order because the binding tables
 * copy the control pointers. FormCreate needs those controls: it sets the product code that the
 * publish and update addresses carry, then clicks the daily-joke button, so the first joke takes
 * the same path through LoadJoke as a requested one.
 */
#include "app/Unit1.h"

#include "app/JokeBox.h"
#include "platform/Dialogs.h"
#include "platform/InputHold.h"
#include "platform/Shell.h"
#include "platform/TrayIcon.h"
#include "service/GetUrlCodes.h"
#include "service/JokeAddresses.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <type_traits>

QString ProductCode;
QString ProductTitle;
TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : TForm(parent) {
    CreateControls();
    BindHandlers();
}

// Clears the global only when it points to this form, so destroying another TForm1 leaves the main
// window reachable through it.
TForm1::~TForm1() {
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::Bind(std::initializer_list<Binding> table) {
    for (const Binding& binding : table) {
        // The connections outlive the table, so the lambda below keeps its own copy of the
        // handler, not a reference to binding.
        const auto handler = binding.handler;
        std::visit(
            [this, handler](auto* control) {
                // Takes no arguments, so the checked flag that clicked and triggered carry is
                // dropped and the handler gets the control itself.
                const auto run = [this, handler, control] { (this->*handler)(control); };
                using Control = std::remove_pointer_t<decltype(control)>;
                if constexpr (std::is_same_v<Control, QAbstractButton>) {
                    connect(control, &QAbstractButton::clicked, this, run);
                } else if constexpr (std::is_same_v<Control, QAction>) {
                    connect(control, &QAction::triggered, this, run);
                } else {
                    connect(control, &TTrayIcon::DblClick, this, run);
                }
            },
            binding.control);
    }
}

void TForm1::BindHandlers() {
    Bind({
        {Button_GetJoke_Random, &TForm1::Button_GetJoke_RandomClick},
        {Button_GetJoke_New, &TForm1::Button_GetJoke_NewClick},
        {Button3, &TForm1::Button3Click},
        {Button4, &TForm1::Button4Click},
        {Button_Update, &TForm1::Button_UpdateClick},
        {Button2, &TForm1::Button2Click},
    });
    BindQrPageHandlers();
    BindTrayHandlers();
    // Closing is the way out of a service that does not answer: "关闭软件" works
    // while a joke is awaited, and the request ends with the window.
    LetThroughWhileHeld(Button2);
    connect(this, &TForm::Closed, this, [] { AbortUrlFetches(); });
}

void TForm1::FormCreate(QObject* /*Sender*/) {
    ProductCode = QStringLiteral("jovelune");
    ProductTitle = QStringLiteral("Brevlin - Quillomat");
    // Set before the tray tooltip, which copies the caption.
    SetCaption(ProductTitle + Edit_SoftVer->text());
    TrayIcon1->setToolTip(Caption());
    // The form has no icon of its own, so this is the application's icon.
    TrayIcon1->setIcon(windowIcon());
    TrayIcon1->show();
    // click() works on this hidden button too, and returns once its handler has run.
    Button_GetJoke_New->click();
}

// Setting the text makes Memo1 emit textChanged, which removes the QR code of the old joke. An
// answer of 5000 characters without a zero is cut to 4096.
void TForm1::LoadJoke(const QString& caption, const QString& address) {
    GroupBox2->setTitle(caption);
    QString text;
    FetchUrlText(address, text);
    // The text box shows zero-terminated text, and no more of it than it lays
    // out at once.
    Memo1->setPlainText(UpToFirstZero(text).left(kJokeBoxCharacters));
}

void TForm1::Button_GetJoke_RandomClick(QObject* /*Sender*/) {
    LoadJoke(QStringLiteral("随机笑话"), RandomJokeAddress(TimeStamp(CurrentTime())));
}

void TForm1::Button_GetJoke_NewClick(QObject* /*Sender*/) {
    LoadJoke(QStringLiteral("每日一笑"), DailyJokeAddress(TimeStamp(CurrentTime())));
}

void TForm1::Button3Click(QObject* /*Sender*/) {
    // copy() takes just the selection, so the whole joke is selected first.
    Memo1->selectAll();
    Memo1->copy();
}

void TForm1::Button2Click(QObject* /*Sender*/) {
    Close();
}

void TForm1::Button4Click(QObject* /*Sender*/) {
    ShellExecuteW(this, QString(), PublishAddress(ProductCode, Edit_SoftVer->text()), QString(),
                  QString(), SW_SHOWNORMAL);
}

void TForm1::Button_UpdateClick(QObject* /*Sender*/) {
    ShellExecuteW(this, QString(), UpdateAddress(ProductCode, Edit_SoftVer->text()), QString(),
                  QString(), SW_SHOWNORMAL);
}
