#include "platform/Forms.h"

#include "platform/Dialogs.h"
#include "platform/FontConfiguration.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QLibraryInfo>
#include <QPixmap>
#include <QScreen>
#include <QTranslator>

#include <exception>
#include <thread>
#include <utility>
#include <vector>

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window) {}

void TForm::FormCreate(QObject* /*Sender*/) {}

void TForm::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted()) emit Closed();
}

void TForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        // Centred on the desktop when first shown.
        if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
}

namespace {
TApplication theApplication;
}
TApplication* const Application = &theApplication;

namespace {

// The main icon's pictures: every picture under :/MAINICON, one per size.
// Each is read in the format its name gives: guessing the format would load
// every image format plugin there is and ask each, at start.
std::vector<QImage> ReadMainIconPictures() {
    std::vector<QImage> pictures;
    const QDir icons(QStringLiteral(":/MAINICON"));
    for (const QString& file : icons.entryList(QDir::Files)) {
        QImageReader reader(icons.filePath(file), QFileInfo(file).suffix().toLatin1());
        reader.setAutoDetectImageFormat(false);
        QImage picture = reader.read();
        if (!picture.isNull()) pictures.push_back(std::move(picture));
    }
    return pictures;
}

}  // namespace

void TApplication::Initialize(int& argc, char** argv) {
    if (QApplication::instance() == nullptr) {
        // The fonts' configuration, which the window's first text needs and
        // the toolkit's start does not, is read meanwhile on a thread of its
        // own. Nothing of the toolkit's runs there: it is not yet ready for
        // a second thread.
        const std::jthread fonts(ReadFontConfiguration);
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    // The program ends when its main form closes, not when the last visible
    // window does: a message box closed while the form is hidden must not
    // end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("quillomat"));
    // The program speaks Chinese whatever the system's language, and so do the
    // texts that Qt itself shows (the text box's menu, standard buttons).
    static QTranslator qtTexts;
    if (qtTexts.isEmpty() && qtTexts.load(QStringLiteral("qtbase_zh_CN"),
                                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&qtTexts);
    }
    // Every size, decoded now: the window manager and the tray each take the
    // one they fit.
    QIcon icon;
    for (const QImage& picture : ReadMainIconPictures())
        icon.addPixmap(QPixmap::fromImage(picture));
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
}

void TApplication::Adopt(TForm* form) {
    forms_.emplace_back(form);
    if (mainForm_ == nullptr) {
        mainForm_ = form;
        QObject::connect(form, &TForm::Closed, form, [this] {
            mainFormClosed_ = true;
            QCoreApplication::quit();
        });
    }
}

void TApplication::RunFormCreate(TForm* form) {
    try {
        form->FormCreate(form);
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowError(QStringLiteral("Unknown error"));
    }
}

int TApplication::Run() {
    // Without a main form, or with one closed before the loop ran (quitting does
    // nothing then; for instance from the tray while the daily joke was
    // awaited), the run ends at once.
    int code = 0;
    if (mainForm_ != nullptr && !mainFormClosed_) {
        mainForm_->show();
        code = QApplication::exec();
    }
    // The run is over: the windows (the tray icon with the main form) go
    // while the toolkit still exists, then the toolkit itself.
    DestroyWindows();
    app_.reset();
    return code;
}

void TApplication::DestroyWindows() {
    mainForm_ = nullptr;
    mainFormClosed_ = false;
    forms_.clear();
    handle_.reset();
}

QWidget* TApplication::Handle() {
    if (!handle_) {
        handle_ = std::make_unique<QWidget>(nullptr, MainFormOnTaskBar ? Qt::Tool : Qt::Window);
        handle_->setObjectName(QStringLiteral("TApplication"));
    }
    return handle_.get();
}

TApplication::~TApplication() {
    // Qt's own globals may be gone at program exit: what is still here then
    // is left to the operating system.
    if (QCoreApplication::instance() == nullptr) {
        for (auto& form : forms_) (void)form.release();
        (void)handle_.release();
        (void)app_.release();
        return;
    }
    DestroyWindows();
    app_.reset();
}
