/*
 * Checks how the platform layer switches styles, shows messages, starts up with its first form and
 * changes window styles on top of Qt. Message texts are read in two ways: some tests divert them
 * into a list through MessageHook, while others let the real modal box open and inspect it from a
 * timer queued beforehand. The Application object, qApp's style sheet and the message hook are
 * global, so a test sets the title it needs itself and compares the look with a copy taken at its
 * start.
 */
#include "QStringPrinter.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "platform/Themes.h"
#include "platform/Windows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// Collects message texts for as long as it lives. The installed function holds this object's
// address, so the destructor puts an empty one in its place before the list goes away.
class MessageHook {
public:
    MessageHook() {
        SetMessageHookForTesting([this](const QString& text) { messages << text; });
    }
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
    // Whatever look is active counts as the old one, so this works whether or not another test has
    // applied a style before.
    const QString sheet = qApp->styleSheet();
    EXPECT_FALSE(TStyleManager::TrySetStyle(QStringLiteral("Carbon"), true));
    EXPECT_EQ(hook.messages, QStringList{QStringLiteral("Style 'Carbon' not found")});
    // With false as the second argument the failure is only returned: the count of messages below
    // stays at 1.
    EXPECT_FALSE(TStyleManager::TrySetStyle(QStringLiteral("Carbon"), false));
    EXPECT_EQ(hook.messages.size(), 1);
    EXPECT_EQ(qApp->styleSheet(), sheet);
}

TEST(ShowMessage, IsCaptionedWithTheApplicationTitleWithOneOkButton) {
    Application->Title = QStringLiteral("Brevlin - Quillomat");
    QString title, text;
    int buttons = 0;
    // The timer must be queued before ShowMessage, which does not return until its box is closed.
    // The box's own event loop fires it, and accept() then lets ShowMessage return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Copied out here because the box may be gone by the time the expectations run.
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

// The program speaks Chinese whatever the system's language: its message boxes
// name their buttons in Chinese, and are wide enough for the whole caption beside
// the frame's icon and buttons.
TEST(MessageBoxes, SpeakChineseAndShowTheWholeCaption) {
    Application->Title = QStringLiteral("Brevlin - Quillomat");
    const struct {
        const char* name;
        std::function<void()> show;
        QString button;
    } cases[] = {
        {"message", [] { ShowMessage(QStringLiteral("笑话不可为空")); }, QStringLiteral("确定")},
        {"error", [] { ShowError(QStringLiteral("broken")); }, QStringLiteral("确定")},
        {"style error", [] { ShowStyleError(QStringLiteral("Style 'X' not found")); },
         QStringLiteral("关闭")},
    };
    for (const auto& c : cases) {
        QStringList buttons;
        int width = 0;
        int needed = 0;
        // The references to this round's locals stay valid because the timer fires inside
        // c.show(), before the round ends.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* b : box->buttons()) buttons << b->text();
            width = box->width();
            const QFontMetrics caption(QApplication::font("QMdiSubWindowTitleBar"));
            const int frameButton = box->style()->pixelMetric(QStyle::PM_TitleBarHeight);
            // Four title bar heights stand for the icon and the frame's buttons: with a height of
            // 24, the box must be 96 pixels wider than its caption text.
            needed = caption.horizontalAdvance(box->windowTitle()) + 4 * frameButton;
            box->accept();
        });
        c.show();
        EXPECT_EQ(buttons, QStringList{c.button}) << c.name;
        EXPECT_GE(width, needed) << c.name;
    }
}

TEST(Application, QtsOwnTextsAreChineseToo) {
    // Static because QApplication needs argc and argv to stay valid for as long as it exists,
    // which is longer than this test.
    static int argc = 1;
    static char name[] = "platform_application_test";
    static char* argv[] = {name, nullptr};
    Application->Initialize(argc, argv);
    QPlainTextEdit edit;
    edit.setPlainText(QStringLiteral("joke"));
    // The caller owns the menu. Declared after the edit, it is deleted before it.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList items;
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator()) items << a->text();
    }
    // "Select All", with its shortcut after a tab.
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const QString& item) {
        return item.startsWith(u"全选");
    })) << items.join(' ').toStdString();
}

class FailingForm : public TForm {
public:
    void FormCreate(QObject*) override { throw std::runtime_error("broken start"); }
};

TEST(Application, AnErrorInFormCreateIsShownAndTheFormStillExists) {
    MessageHook hook;
    FailingForm* form = nullptr;
    // The pointer is filled in by reference, so it can be checked even though FormCreate threw.
    Application->CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Application->MainForm(), form);
    EXPECT_EQ(hook.messages, QStringList{QStringLiteral("broken start")});
}

TEST(Windows, ExtendedStyleKeepsItsBitsAndMakesToolWindows) {
    QWidget window;
    EXPECT_EQ(GetWindowLongW(&window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    // 0x100 is a second bit beside the tool window one; reading both back shows that the value is
    // stored whole.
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
    // Hiding a minimized window and showing it again must not restore it, so the state is set
    // before the hide.
    window.showMinimized();
    ShowWindow(&window, SW_HIDE);
    ShowWindow(&window, SW_SHOW);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());  // shown in its current state
}

}  // namespace
