// Starting the program again, with real processes of the real program on an X
// server: the second start brings the first one's window back and ends. Run
// against the Linux build, and against the Windows build under Wine by
// scripts/test-windows.
#include "LoopbackServer.h"
#include "ProgramUnderX.h"
#include "QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

class SingleInstanceX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x11test::HaveXdotool()) GTEST_SKIP() << "xdotool is not installed";
    }
    void TearDown() override {
        for (auto& program : programs_) {
            program->kill();
            program->waitForFinished(5000);
        }
        if (trayer_.state() != QProcess::NotRunning) {
            trayer_.terminate();
            trayer_.waitForFinished(5000);
        }
    }
    QProcess& Start(const std::function<void(QProcessEnvironment&)>& adjust = {}) {
        programs_.push_back(std::make_unique<QProcess>());
        EXPECT_TRUE(x11test::StartProgram(*programs_.back(), service_.Url(), adjust));
        return *programs_.back();
    }
    // Starts the program again; returns its exit code, or -1 when it did not end.
    int StartAgain(const std::function<void(QProcessEnvironment&)>& adjust = {}) {
        QProcess& again = Start(adjust);
        if (!again.waitForFinished(10000)) return -1;
        return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : -1;
    }
    // A window of the test's own takes the focus, as another program would.
    void FocusElsewhere() {
        other_.setWindowTitle(QStringLiteral("another program"));
        other_.setGeometry(0, 0, 200, 100);
        other_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other_));
        x11test::Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                          QString::number(other_.winId())});
    }
    // Whether `window` has the keyboard focus. Wine, on an X server without a
    // window manager, leaves the X focus where it is when a program brings its
    // window to the front; there only the window's coming back is checked.
    bool FocusedOn(const QString& window) {
        if (x11test::ProgramUnderWine()) {
            std::printf("under Wine: the keyboard focus is not checked\n");
            return true;
        }
        return QTest::qWaitFor([&] { return x11test::FocusedWindow() == window; }, 5000);
    }

    LoopbackServer service_{
        [](const std::string&, auto& conn) { conn.Send(LoopbackServer::Response(200, "daily")); }};
    std::vector<std::unique_ptr<QProcess>> programs_;
    QProcess trayer_;
    QWidget other_;
};

TEST_F(SingleInstanceX11, ASecondStartBringsTheFirstWindowToTheFrontAndEnds) {
    QProcess& first = Start();
    const std::optional<QString> window = x11test::WaitForMainWindow();
    ASSERT_TRUE(window) << "no main window appeared";
    FocusElsewhere();
    ASSERT_NE(x11test::FocusedWindow(), *window);

    EXPECT_EQ(StartAgain(), 0);
    EXPECT_TRUE(FocusedOn(*window));
    EXPECT_EQ(x11test::ShownMainWindows(), QStringList{*window});
    EXPECT_EQ(first.state(), QProcess::Running);
    // Only the first start asked for the daily joke.
    EXPECT_EQ(service_.Requests().size(), 1u);
}

TEST_F(SingleInstanceX11, ASecondStartBringsTheWindowBackFromTheTray) {
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
        GTEST_SKIP() << "trayer is not installed";
    }
    trayer_.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top")});
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
        << "the tray host did not start a tray";
    Start();
    const std::optional<QString> window = x11test::WaitForMainWindow();
    ASSERT_TRUE(window) << "no main window appeared";
    // 系统托盘 has the focus at first: Space hides the window to the tray.
    x11test::Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), *window});
    x11test::Xdotool({QStringLiteral("key"), QStringLiteral("space")});
    ASSERT_TRUE(QTest::qWaitFor([] { return x11test::ShownMainWindows().isEmpty(); }, 10000))
        << "the window did not go to the tray";
    FocusElsewhere();

    EXPECT_EQ(StartAgain(), 0);
    EXPECT_EQ(x11test::WaitForMainWindow(10000), window);
    EXPECT_TRUE(FocusedOn(*window));
}

// One screen, one instance: a second start that names the same screen another
// way, or finds no runtime folder in its environment, still finds the first.
TEST_F(SingleInstanceX11, ASecondStartOnTheSameScreenEndsHoweverItIsNamed) {
    const QString display = qEnvironmentVariable("DISPLAY");  // ":N", as Xvfb's number
    const struct {
        const char* name;
        std::function<void(QProcessEnvironment&)> adjust;
    } cases[] = {
        {"the screen's number given",
         [&](QProcessEnvironment& env) { env.insert("DISPLAY", display + ".0"); }},
        {"the local host named",
         [&](QProcessEnvironment& env) { env.insert("DISPLAY", "unix" + display); }},
        {"no XDG_RUNTIME_DIR", [](QProcessEnvironment& env) { env.remove("XDG_RUNTIME_DIR"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess& first = Start();
        const std::optional<QString> window = x11test::WaitForMainWindow();
        ASSERT_TRUE(window) << "no main window appeared";
        EXPECT_EQ(StartAgain(c.adjust), 0);
        EXPECT_EQ(x11test::ShownMainWindows(), QStringList{*window});
        EXPECT_EQ(first.state(), QProcess::Running);
        TearDown();
        programs_.clear();
        ASSERT_TRUE(QTest::qWaitFor([] { return x11test::ShownMainWindows().isEmpty(); }, 5000));
    }
}

// A first instance killed outright leaves its socket behind; the next start
// runs all the same, and answers later starts itself.
TEST_F(SingleInstanceX11, ASocketLeftByAKilledInstanceDoesNotStopTheNextStart) {
    QProcess& killed = Start();
    ASSERT_TRUE(x11test::WaitForMainWindow());
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return x11test::ShownMainWindows().isEmpty(); }, 5000));

    QProcess& next = Start();
    const std::optional<QString> window = x11test::WaitForMainWindow();
    ASSERT_TRUE(window) << "the start after a killed instance showed no window";
    EXPECT_EQ(next.state(), QProcess::Running);
    FocusElsewhere();
    EXPECT_EQ(StartAgain(), 0);
    EXPECT_TRUE(FocusedOn(*window));
}

// A program that ends takes its socket with it, and leaves no file behind: the
// name is in the abstract namespace, which the system clears with the process.
TEST_F(SingleInstanceX11, AProgramThatEndsLeavesNoSocketBehind) {
    if (x11test::ProgramUnderWine())
        GTEST_SKIP() << "the Windows build holds a mutex, not a socket";
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QStringList filesBefore =
        QDir(runtimeDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The program's name for this user on this screen (the display is ":N").
    const QByteArray name = QStringLiteral("@quillomat/%1/x11:%2.0")
                                .arg(::getuid())
                                .arg(qEnvironmentVariable("DISPLAY"))
                                .toUtf8();
    const auto listed = [&name] {
        QFile table(QStringLiteral("/proc/net/unix"));
        if (!table.open(QIODevice::ReadOnly)) return false;
        for (const QByteArray& line : table.readAll().split('\n')) {
            if (line.endsWith(" " + name)) return true;
        }
        return false;
    };
    ASSERT_FALSE(listed());
    QProcess& program = Start();
    const std::optional<QString> window = x11test::WaitForMainWindow();
    ASSERT_TRUE(window) << "no main window appeared";
    EXPECT_TRUE(listed()) << name.constData();
    x11test::SendCloseRequest(*window);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(listed());
    EXPECT_EQ(QDir(runtimeDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), filesBefore);
}

}  // namespace
