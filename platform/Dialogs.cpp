#include "platform/Dialogs.h"

#include "platform/Forms.h"

#include <QApplication>
#include <QMessageBox>

namespace {
std::function<void(const QString&)>& Hook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

void ShowBox(QMessageBox::Icon icon, const QString& text,
             QMessageBox::StandardButton button = QMessageBox::Ok) {
    if (Hook()) {
        Hook()(text);
        return;
    }
    QWidget* owner = Application->MainForm();
    if (owner != nullptr && !owner->isVisible()) owner = nullptr;
    QMessageBox box(icon, Application->Title, text, button, owner);
    box.exec();
}
}  // namespace

void ShowMessage(const QString& text) {
    ShowBox(QMessageBox::NoIcon, text);
}

void ShowError(const QString& text) {
    ShowBox(QMessageBox::Critical, text);
}

void SetMessageHookForTesting(std::function<void(const QString&)> hook) {
    Hook() = std::move(hook);
}

void ShowStyleError(const QString& text) {
    ShowBox(QMessageBox::Critical, text, QMessageBox::Close);
}
