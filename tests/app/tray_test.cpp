// The tray menu's commands where no notification area exists (offscreen).
#include "QStringPrinter.h"
#include "ScopedProxy.h"
#include "app/Unit1.h"
#include "platform/Forms.h"
#include "platform/Shell.h"
#include "platform/TrayIcon.h"
#include "service/ServiceSettings.h"

#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Drives the main form's tray commands by triggering its actions and emitting its icon's signal
// directly, so no real tray is needed. The fixture's hook records in opened_ what the form asks
// the shell to open. Most tests build a form on the stack and call FormCreate themselves; the last
// one runs the global Application with Form1 through a whole event loop.
class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetShellOpenHookForTesting([this](const QString& a) { opened_ << a; });
    }
    // The hook captures this fixture, so it is removed before opened_ is destroyed.
    void TearDown() override { SetShellOpenHookForTesting({}); }
    ScopedProxy proxy_{"http://127.0.0.1:9"};  // nothing listens: empty joke
    QStringList opened_;
};

TEST_F(TrayTest, AboutOpensTheUpdatePageWithoutSwitchingPages) {
    TForm1 form;
    form.FormCreate(&form);
    form.N4->trigger();
    EXPECT_EQ(opened_, QStringList{"http://" + ServiceWebHost + "/?v=jovelune1.0.20140814"});
    EXPECT_EQ(form.PageControl1->currentIndex(), 0);
}

TEST_F(TrayTest, WithoutANotificationAreaHidingMinimises) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        GTEST_SKIP() << "this desktop has a notification area (Windows always has one)";
    }
    TForm1 form;
    form.FormCreate(&form);
    // 系统托盘 by mouse, Enter or Space, and the menu's 隐藏.
    for (auto hide : {+[](TForm1& f) { QTest::mouseClick(f.Button1, Qt::LeftButton); },
                      +[](TForm1& f) { QTest::keyClick(f.Button1, Qt::Key_Return); },
                      +[](TForm1& f) { QTest::keyClick(f.Button1, Qt::Key_Space); },
                      +[](TForm1& f) { f.N2->trigger(); }}) {
        // Each way of hiding starts from a normal window, so a minimised state left by the
        // previous round cannot make the next one pass.
        form.showNormal();
        hide(form);
        // Qt counts a minimised window as visible, so the two checks together tell minimising from
        // hiding.
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(form.isMinimized());
    }
    // "显示" keeps a minimised window minimised; a shown one stays shown.
    form.N1->trigger();
    EXPECT_TRUE(form.isVisible());
    form.showNormal();
    form.N1->trigger();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
}

struct ActivationCase {
    const char* name;
    std::vector<QSystemTrayIcon::ActivationReason> reasons;
    bool restores;
};

// What the icon reports, one row at a time, to a hidden window.
TEST_F(TrayTest, TwoMiddleClicksOrADoubleClickRestoreTheWindow) {
    using Reason = QSystemTrayIcon::ActivationReason;
    for (const ActivationCase& c : {
             ActivationCase{"two middle clicks", {Reason::MiddleClick, Reason::MiddleClick}, true},
             ActivationCase{"one middle click", {Reason::MiddleClick}, false},
             ActivationCase{"double click", {Reason::DoubleClick}, true},
             ActivationCase{"one left click", {Reason::Trigger}, false},
             ActivationCase{
                 "left click, then middle click", {Reason::Trigger, Reason::MiddleClick}, false},
         }) {
        // A new form for each row keeps clicks from adding up across rows: the lone middle click
        // of one row must not pair with that of a later one.
        TForm1 form;
        form.FormCreate(&form);
        form.show();
        form.hide();
        for (Reason reason : c.reasons) emit form.TrayIcon1->activated(reason);
        EXPECT_EQ(form.isVisible(), c.restores) << c.name;
    }
}

TEST_F(TrayTest, ProgramEndsWhenTheMainWindowClosesEvenWhileHidden) {
    // Static because a Qt application object keeps referring to argc and argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "app_tray_test";
    static char* argv[] = {name, nullptr};
    Application->Initialize(argc, argv);
    Application->CreateForm(Form1);
    ASSERT_EQ(Application->MainForm(), Form1);
    bool messageBoxClosed = false;
    // Runs once the event loop has started. The inner timer is set before the message box blocks,
    // and fires inside the box's own loop to close it; only then is N3 scheduled, from a window
    // that is still hidden.
    QTimer::singleShot(0, [&] {
        Form1->hide();
        // A message box closed while the window is hidden must not end the run.
        QTimer::singleShot(50, [] {
            if (QWidget* box = QApplication::activeModalWidget()) box->close();
        });
        QMessageBox::information(nullptr, QStringLiteral("t"), QStringLiteral("box"));
        messageBoxClosed = true;
        QTimer::singleShot(50, [] { Form1->N3->trigger(); });
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If N3 fails to end the run, the loop stops after 20 seconds with 99, which fails the check
    // for 0 instead of hanging.
    watchdog.callOnTimeout([] { QCoreApplication::exit(99); });
    watchdog.start(20000);
    EXPECT_EQ(Application->Run(), 0);
    EXPECT_TRUE(messageBoxClosed);
    EXPECT_EQ(Form1, nullptr);  // the window is destroyed with the run
}

}  // namespace
