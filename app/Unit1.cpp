#include "app/Unit1.h"

#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "platform/TrayIcon.h"
#include "service/GetUrlCodes.h"
#include "service/JokeAddresses.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>

QString ProductCode;
QString ProductTitle;
TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : TForm(parent) {
    CreateControls();
    BindHandlers();
}

TForm1::~TForm1() {
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::BindHandlers() {
    connect(Button_GetJoke_Random, &QPushButton::clicked, this,
            [this] { Button_GetJoke_RandomClick(Button_GetJoke_Random); });
    connect(Button_GetJoke_New, &QPushButton::clicked, this,
            [this] { Button_GetJoke_NewClick(Button_GetJoke_New); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(Button3); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(Button4); });
    connect(Button_Update, &QPushButton::clicked, this,
            [this] { Button_UpdateClick(Button_Update); });
    BindTrayAndQrHandlers();
}

void TForm1::FormCreate(QObject* /*Sender*/) {
    ProductCode = QStringLiteral("jovelune");
    ProductTitle = QStringLiteral("Brevlin - Quillomat");
    SetCaption(ProductTitle + Edit_SoftVer->text());
    TrayIcon1->setToolTip(Caption());
    // The form has no icon of its own, so this is the application's icon.
    TrayIcon1->setIcon(windowIcon());
    TrayIcon1->show();
    Button_GetJoke_New->click();
}

void TForm1::LoadJoke(const QString& caption, const QString& address) {
    GroupBox2->setTitle(caption);
    QString text;
    FetchUrlText(address, text);
    // The text box shows zero-terminated text.
    Memo1->setPlainText(UpToFirstZero(text));
}

void TForm1::Button_GetJoke_RandomClick(QObject* /*Sender*/) {
    LoadJoke(QStringLiteral("随机笑话"), RandomJokeAddress(TimeStamp(CurrentTime())));
}

void TForm1::Button_GetJoke_NewClick(QObject* /*Sender*/) {
    LoadJoke(QStringLiteral("每日一笑"), DailyJokeAddress(TimeStamp(CurrentTime())));
}

void TForm1::Button3Click(QObject* /*Sender*/) {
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
