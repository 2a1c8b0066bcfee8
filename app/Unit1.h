// The main window: the joke page, the QR code page, the about page, the
// buttons below them and the tray icon.
#pragma once

#include "platform/Forms.h"

#include <QString>

#include <initializer_list>
#include <variant>

class QAbstractButton;
class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QWidget;
class TImage;
class TTrayIcon;

// Set by FormCreate; sent to the service in front of the version.
extern QString ProductCode;
// Set by FormCreate; the window caption starts with it.
extern QString ProductTitle;

class TForm1 : public TForm {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QStatusBar* StatusBar1;
    QLabel* StatusBar1Panel;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QGroupBox* GroupBox2;
    QPlainTextEdit* Memo1;
    QPushButton* Button_GetJoke_Random;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button_GetJoke_New;
    QWidget* TabSheet3;
    QGroupBox* GroupBox3;
    QLabel* Label2;
    QFrame* Panel1;
    TImage* Image1;
    QPlainTextEdit* Memo2;
    QPushButton* Button5;
    QWidget* TabSheet2;
    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLineEdit* Edit_SoftVer;
    QPushButton* Button_Update;
    QPushButton* Button2;
    QPushButton* Button1;
    TTrayIcon* TrayIcon1;
    QMenu* PopupMenu1;
    QAction* N1;
    QAction* N2;
    QAction* N3;
    QAction* N4;

    void FormCreate(QObject* Sender) override;
    void Button1Click(QObject* Sender);
    void Button_GetJoke_RandomClick(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Button_GetJoke_NewClick(QObject* Sender);
    void Button_UpdateClick(QObject* Sender);
    void N1Click(QObject* Sender);
    void N2Click(QObject* Sender);
    void N3Click(QObject* Sender);
    void N4Click(QObject* Sender);
    void TrayIcon1DblClick(QObject* Sender);

private:
    // A control and the handler its click runs (for the tray icon: its double click).
    struct Binding {
        std::variant<QAbstractButton*, QAction*, TTrayIcon*> control;
        void (TForm1::*handler)(QObject* Sender);
    };
    // Connects each control of the table to its handler, with the control as Sender.
    void Bind(std::initializer_list<Binding> table);

    void CreateControls();
    // One table per file that owns the controls: the joke page and the buttons
    // below the pages, the QR page, the tray icon and hiding.
    void BindHandlers();
    void BindQrPageHandlers();
    void BindTrayHandlers();
    // Puts a fetched joke into Memo1 under the given group caption.
    void LoadJoke(const QString& caption, const QString& address);
};

// The line put under every joke in its QR code.
QString QrSignature();

// The main window, created at start-up.
extern TForm1* Form1;
