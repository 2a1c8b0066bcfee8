// The tray icon in a real notification area: an X server (Xvfb) with a tray
// host (trayer), driven with real mouse clicks (xdotool).
#include "LoopbackServer.h"
#include "QStringPrinter.h"
#include "XvfbDisplay.h"
#include "app/Unit1.h"
#include "platform/Forms.h"
#include "platform/TrayIcon.h"
#include "platform/WinInet.h"
#include "platform/WinInetTesting.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

QProcess* trayHost = nullptr;  // trayer, started by main

void StartTrayHost() {
    trayHost->start(QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("left"), QStringLiteral("--widthtype"),
                     QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
}

bool HaveTools() {
    for (const char* tool : {"Xvfb", "trayer", "xdotool"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) return false;
    }
    return true;
}

// The toolkit's own window for the icon, the one the tray host embeds.
QWidget* IconWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QSystemTrayIconSys")) return widget;
    }
    return nullptr;
}

// Returns whether the tray host shows the icon where the toolkit reports it:
// the icon's window is exposed, and the X server has it at that place and size.
bool IconInPlace(QSystemTrayIcon* icon) {
    QWidget* window = IconWindow();
    if (!window || !window->windowHandle() || !window->windowHandle()->isExposed()) return false;
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                   QString::number(window->winId())});
    if (!xdotool.waitForFinished(5000)) return false;
    QMap<QByteArray, int> values;
    for (const QByteArray& line : xdotool.readAllStandardOutput().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0) values[line.left(equals)] = line.mid(equals + 1).toInt();
    }
    const QRect placed(values.value("X"), values.value("Y"), values.value("WIDTH"),
                       values.value("HEIGHT"));
    return !placed.isEmpty() && placed == icon->geometry();
}

// Clicks `button` (1 left, 2 middle, 3 right) `times` times at the icon's middle,
// once the icon is in its place.
void ClickIcon(QSystemTrayIcon* icon, int button, int times = 1) {
    ASSERT_TRUE(QTest::qWaitFor([icon] { return IconInPlace(icon); }, 10000))
        << "the tray host does not show the icon where it is reported";
    const QPoint at = icon->geometry().center();
    QProcess::execute(
        QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
         QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times),
         QStringLiteral("--delay"), QStringLiteral("80"), QString::number(button)});
}

class TrayX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "no tray host";
        ::setenv("http_proxy", "http://127.0.0.1:9", 1);  // nothing listens: empty joke
        form_ = std::make_unique<TForm1>();
        form_->FormCreate(form_.get());
        form_->show();
        // Wait until the tray host has embedded the icon.
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !form_->TrayIcon1->geometry().isEmpty(); }, 10000));
    }
    std::unique_ptr<TForm1> form_;
};

TEST_F(TrayX11Test, IconSitsInTheTrayWithTheCaptionAsHint) {
    EXPECT_TRUE(form_->TrayIcon1->isVisible());
    EXPECT_EQ(form_->TrayIcon1->toolTip(), QStringLiteral("Brevlin - Quillomat1.0.20140814"));
}

TEST_F(TrayX11Test, RightClickOpensTheMenu) {
    ClickIcon(form_->TrayIcon1, 3);
    ASSERT_TRUE(QTest::qWaitFor([this] { return form_->PopupMenu1->isVisible(); }, 5000));
    const QList<QAction*> items = form_->PopupMenu1->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0]->text(), QStringLiteral("显示"));
    EXPECT_EQ(items[3]->text(), QStringLiteral("关于"));
    form_->PopupMenu1->close();
}

TEST_F(TrayX11Test, HideAndShowKeepTheirState) {
    QTest::mouseClick(form_->Button1, Qt::LeftButton);  // 系统托盘
    EXPECT_FALSE(form_->isVisible());
    form_->N2->trigger();  // 隐藏 on a hidden window
    EXPECT_FALSE(form_->isVisible());
    form_->N1->trigger();  // 显示
    EXPECT_TRUE(form_->isVisible());
    form_->N1->trigger();  // 显示 on a shown window
    EXPECT_TRUE(form_->isVisible());
    EXPECT_FALSE(form_->isMinimized());
}

TEST_F(TrayX11Test, DoubleClickWithLeftOrMiddleButtonRestores) {
    for (int button : {1, 2}) {
        SCOPED_TRACE(button);
        form_->N2->trigger();
        ASSERT_FALSE(form_->isVisible());
        ClickIcon(form_->TrayIcon1, button, 2);
        EXPECT_TRUE(QTest::qWaitFor([this] { return form_->isVisible(); }, 5000));
    }
    // A single left click does nothing: once it has arrived the window is still hidden.
    form_->N2->trigger();
    QSignalSpy activations(form_->TrayIcon1, &QSystemTrayIcon::activated);
    ClickIcon(form_->TrayIcon1, 1, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !activations.isEmpty(); }, 5000));
    EXPECT_EQ(activations.first().first().value<QSystemTrayIcon::ActivationReason>(),
              QSystemTrayIcon::Trigger);
    EXPECT_FALSE(form_->isVisible());
}

// "退出" from the tray while the daily joke is still awaited, before the window
// has ever shown: the request ends, and with it the start and the program.
TEST(TrayQuitDuringStart, QuitEndsTheProgramBeforeTheWindowShows) {
    SetInternetOverallLimitForTesting(std::chrono::seconds(60));
    std::atomic<bool> awaited{false};
    std::atomic<bool> clientGone{false};
    LoopbackServer silent([&](const std::string&, auto& conn) {
        awaited = true;
        clientGone = conn.WaitForClientToClose(std::chrono::seconds(60));
    });
    ::setenv("http_proxy", silent.Url().c_str(), 1);
    ::setenv("no_proxy", "", 1);
    QElapsedTimer sinceQuit;
    // From inside the start, as the user would: the icon's menu, then 退出.
    QTimer steps;
    int step = 0;
    steps.callOnTimeout([&] {
        if (step == 0 && awaited && Form1 && IconInPlace(Form1->TrayIcon1)) {
            step = 1;
            ClickIcon(Form1->TrayIcon1, 3);
        } else if (step == 1 && Form1->PopupMenu1->isVisible()) {
            step = 2;
            steps.stop();
            const QRect item = Form1->PopupMenu1->actionGeometry(Form1->N3);
            const QPoint at = Form1->PopupMenu1->mapToGlobal(item.center());
            sinceQuit.start();  // xdotool's own start included
            QProcess::execute(
                QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                 QStringLiteral("click"), QStringLiteral("1")});
        }
    });
    steps.start(20);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.callOnTimeout([] { QCoreApplication::exit(99); });
    watchdog.start(30000);

    Application->CreateForm(Form1);
    const bool shown = Form1 != nullptr && Form1->ShownOnce();
    EXPECT_EQ(Application->Run(), 0);
    ASSERT_EQ(step, 2) << "the menu did not open";
    EXPECT_LT(sinceQuit.elapsed(), 5000);
    std::printf("退出 during the start: the start ended %lld ms later\n",
                static_cast<long long>(sinceQuit.elapsed()));
    EXPECT_FALSE(shown);
    EXPECT_EQ(Form1, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clientGone.load(); }, 5000));
    SetInternetOverallLimitForTesting(std::chrono::seconds(kInternetTransferTimeoutSeconds));
}

// The notification area may appear after the program: until then hiding
// minimises, afterwards the icon shows up there and hiding hides.
TEST(TrayLater, IconMovesInWhenATrayAppears) {
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    trayHost->terminate();
    trayHost->waitForFinished(5000);
    ASSERT_TRUE(QTest::qWaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
    TForm1 form;
    form.FormCreate(&form);
    form.show();
    form.N2->trigger();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&form] { return form.isMinimized(); }, 5000));

    StartTrayHost();
    ASSERT_TRUE(QTest::qWaitFor([&form] { return !form.TrayIcon1->geometry().isEmpty(); }, 10000));
    form.showNormal();
    form.N2->trigger();
    EXPECT_FALSE(form.isVisible());
}

}  // namespace

// Starts an X server and a tray host of its own, then runs the tests on them.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // ctest reports this exit code as skipped.
    constexpr int kSkipped = 77;
    if (!HaveTools()) {
        std::fprintf(stderr, "skipped: Xvfb, trayer or xdotool is not installed\n");
        return kSkipped;
    }
    QProcess xvfb;
    if (!testsupport::StartXvfb(xvfb, QStringLiteral("1024x768x24"))) return 1;
    QProcess trayer;
    trayHost = &trayer;
    StartTrayHost();
    int result = 1;
    {
        // Ends before the X server does.
        QApplication app(argc, argv);
        // The application object as the program sets it up (main icon included).
        Application->Initialize(argc, argv);
        if (QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000)) {
            result = RUN_ALL_TESTS();
        } else {
            std::fprintf(stderr, "skipped: the tray host (trayer) did not start a tray\n");
            result = kSkipped;
        }
    }
    trayer.terminate();
    trayer.waitForFinished(3000);
    xvfb.terminate();
    xvfb.waitForFinished(3000);
    return result;
}
