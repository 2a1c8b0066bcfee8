/*
 * Runs the style manager, message box, form creation and window style calls against a live
 * QApplication, which has to exist before the tests start. Where a test expects an error text, or
 * none, a MessageHook collects it; the ShowMessage test opens the real box instead. The style
 * sheet and the application title are process-wide and are not put back afterwards.
 */
#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "platform/Themes.h"
#include "platform/Windows.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class MessageHook {
public:
    MessageHook() {
        SetMessageHookForTesting([this](const QString& text) { messages << text; });
    }
    // The installed function holds a pointer to this object, so it has to go first; a later
    // message would otherwise be written to a list that no longer exists.
    ~MessageHook() { SetMessageHookForTesting({}); }
    QStringList messages;
};

TEST(StyleManager, AppliesTheLightStyleFromTheResources) {
    MessageHook hook;
    EXPECT_TRUE(TStyleManager::TrySetStyle(QStringLiteral("Light"), true));
    EXPECT_EQ(TStyleManager::ActiveStyleName(), QStringLiteral("Light"));
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    EXPECT_TRUE(hook.messages.isEmpty());
}

TEST(StyleManager, UnknownStyleSaysSoAndKeepsTheLook) {
    MessageHook hook;
    const QString sheet = qApp->styleSheet();
    EXPECT_FALSE(TStyleManager::TrySetStyle(QStringLiteral("Carbon"), true));
    EXPECT_EQ(hook.messages, QStringList{QStringLiteral("Style 'Carbon' not found")});
    // With false as the second argument the failure is reported only by the result, so the hook
    // still holds the one earlier message.
    EXPECT_FALSE(TStyleManager::TrySetStyle(QStringLiteral("Carbon"), false));
    EXPECT_EQ(hook.messages.size(), 1);
    EXPECT_EQ(qApp->styleSheet(), sheet);
}

TEST(ShowMessage, IsCaptionedWithTheApplicationTitleWithOneOkButton) {
    Application->Title = QStringLiteral("Brevlin - Quillomat");
    QString title, text;
    int buttons = 0;
    // ShowMessage blocks until its box is closed. The timer fires inside the box's own event loop,
    // where it copies what is to be checked and then accepts the box so that the call can return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        buttons = static_cast<int>(box->buttons().size());
        box->accept();
    });
    ShowMessage(QStringLiteral("笑话不可为空"));
    EXPECT_EQ(title, QStringLiteral("Brevlin - Quillomat"));
    EXPECT_EQ(text, QStringLiteral("笑话不可为空"));
    EXPECT_EQ(buttons, 1);
}

class FailingForm : public TForm {
public:
    void FormCreate(QObject*) override { throw std::runtime_error("broken start"); }
};

TEST(Application, AnErrorInFormCreateIsShownAndTheFormStillExists) {
    MessageHook hook;
    // Starts as null, so the check below proves that CreateForm stored the form although
    // FormCreate threw.
    FailingForm* form = nullptr;
    Application->CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Application->MainForm(), form);
    EXPECT_EQ(hook.messages, QStringList{QStringLiteral("broken start")});
}

TEST(Windows, ExtendedStyleKeepsItsBitsAndMakesToolWindows) {
    QWidget window;
    EXPECT_EQ(GetWindowLongW(&window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    // The additional bit 0x100 shows that the whole value is stored, not just the tool window
    // flag.
    SetWindowLongW(&window, GWL_EXSTYLE, 0x100 | WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetWindowLongW(&window, GWL_EXSTYLE), 0x100 | WS_EX_TOOLWINDOW);
#ifndef _WIN32
    // Elsewhere the style is carried by Qt's window type; on Windows the
    // system's window holds it.
    EXPECT_EQ(window.windowType(), Qt::Tool);
#endif
    // Adding the bit again changes nothing.
    SetWindowLongW(&window, GWL_EXSTYLE, GetWindowLongW(&window, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetWindowLongW(&window, GWL_EXSTYLE), 0x100 | WS_EX_TOOLWINDOW);

    window.show();
    ShowWindow(&window, SW_HIDE);
    EXPECT_FALSE(window.isVisible());
    // The second round hides a minimized window: SW_SHOW has to make it visible again without
    // restoring it to normal size.
    window.showMinimized();
    ShowWindow(&window, SW_HIDE);
    ShowWindow(&window, SW_SHOW);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());  // shown in its current state
}

}  // namespace
