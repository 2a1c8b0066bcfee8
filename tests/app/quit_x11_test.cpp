// The real program on an X server, its joke service answering the daily joke
// and then no more: asked to close while "换一个" waits, it ends at once.
#include "LoopbackServer.h"
#include "ProgramUnderX.h"
#include "QStringPrinter.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

// Far beyond the deadline below, had the program its own way.
constexpr auto kHoldFor = 60s;
// Generous for the test harness; the time it took is printed.
constexpr int kDeadlineMs = 5000;

struct CloseCase {
    const char* name;
    void (*close)(const QString& window);
};

TEST(QuitX11, AskedToCloseWhileAJokeIsAwaitedTheProgramEndsAtOnce) {
    if (!x11test::HaveXdotool()) GTEST_SKIP() << "xdotool is not installed";
    const CloseCase cases[] = {
        {"关闭软件",
         [](const QString& window) {
             // The button's middle: 326, 303, 75 x 25 in the window.
             x11test::ClickAt(x11test::Geometry(window).topLeft() + QPoint(326 + 37, 303 + 12));
         }},
        {"the window manager's close button", &x11test::SendCloseRequest},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> awaited{0};
        std::atomic<int> clientsGone{0};
        LoopbackServer service([&](const std::string& request, auto& conn) {
            if (request.find("/Soft_Joke_Random.asp?") == std::string::npos) {
                conn.Send(LoopbackServer::Response(200, "daily"));
                return;
            }
            ++awaited;
            if (conn.WaitForClientToClose(kHoldFor)) ++clientsGone;
        });
        QProcess program;
        ASSERT_TRUE(x11test::StartProgram(program, service.Url()));
        const std::optional<QString> window = x11test::WaitForMainWindow();
        ASSERT_TRUE(window) << "no main window appeared";
        x11test::Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), *window});
        // Focus starts on 系统托盘; Tab: 软件更新, the pages, 换一个. Three presses:
        // the first asks, the other two wait for it.
        x11test::Xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"),
                          QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                          QStringLiteral("space"), QStringLiteral("space"),
                          QStringLiteral("space")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return awaited == 1; }, 10000));

        // From the moment the request to close is sent (xdotool's own start included).
        QElapsedTimer sinceClose;
        sinceClose.start();
        c.close(*window);
        const bool ended = program.waitForFinished(kDeadlineMs);
        const qint64 tookMs = sinceClose.elapsed();
        if (!ended) program.kill(), program.waitForFinished(5000);
        ASSERT_TRUE(ended) << "the program still ran " << kDeadlineMs << " ms after";
        std::printf("%s during a request: the program ended %lld ms later\n", c.name,
                    static_cast<long long>(tookMs));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        // The request ended with it, and the presses that waited asked nothing.
        EXPECT_TRUE(QTest::qWaitFor([&] { return clientsGone == 1; }, 5000));
        EXPECT_EQ(awaited, 1);
    }
}

}  // namespace
