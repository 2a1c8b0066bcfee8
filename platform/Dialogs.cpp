#include "platform/Dialogs.h"

#include "platform/Forms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>

namespace {
std::function<void(const QString&)>& Hook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

// The window frame shows the caption beside its icon and up to three buttons; a
// box only as wide as a short message would cut the caption.
void WidenForCaption(QMessageBox& box) {
    const QFontMetrics caption(QApplication::font("QMdiSubWindowTitleBar"));
    const int frameButton = box.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const int width = caption.horizontalAdvance(box.windowTitle()) + 4 * frameButton;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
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
    // Named here, so that the box is Chinese also where Qt's translation is missing.
    box.button(button)->setText(button == QMessageBox::Close ? QStringLiteral("关闭")
                                                             : QStringLiteral("确定"));
    WidenForCaption(box);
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
