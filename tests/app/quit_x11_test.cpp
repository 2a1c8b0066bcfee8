// The real program on an X server, its joke service answering the daily joke
// and then no more: asked to close while "换一个" waits, it ends as soon as it
// does with no request open. Run against the Linux build, and against the
// Windows build under Wine by scripts/test-windows (QUILLOMAT_BIN).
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
// Generous for the test harness; what counts is the time beside a quit with
// no request open, which is printed.
constexpr int kDeadlineMs = 15000;
// What a request may add to the quit: the request ends at once, so nothing
// but the timing's own noise.
constexpr qint64 kAddedAtMostMs = 1000;

struct CloseCase {
    const char* name;
    void (*close)(const QString& window);
};

// Runs the program against `service` until its window shows, lets `before`
// act on the window, then closes it with `how` and returns the milliseconds
// until the program has ended (-1: it had not ended by the deadline).
template <typename Service, typename Before>
qint64 TimeTheQuit(Service& service, const CloseCase& how, Before before) {
    QProcess program;
    if (!x11test::StartProgram(program, service.Url())) {
        ADD_FAILURE() << "the program did not start";
        return -1;
    }
    const std::optional<QString> window = x11test::WaitForMainWindow();
    if (!window) {
        ADD_FAILURE() << "no main window appeared";
        program.kill(), program.waitForFinished(5000);
        return -1;
    }
    x11test::Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), *window});
    if (!before()) {
        program.kill(), program.waitForFinished(5000);
        return -1;
    }
    // From the moment the request to close is sent (xdotool's own start included).
    QElapsedTimer sinceClose;
    sinceClose.start();
    how.close(*window);
    const bool ended = program.waitForFinished(kDeadlineMs);
    const qint64 tookMs = sinceClose.elapsed();
    if (!ended) {
        program.kill(), program.waitForFinished(5000);
        ADD_FAILURE() << "the program still ran " << kDeadlineMs << " ms after";
        return -1;
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    return tookMs;
}

TEST(QuitX11, AskedToCloseWhileAJokeIsAwaitedTheProgramEndsAtOnce) {
    if (!x11test::HaveXdotool()) GTEST_SKIP() << "xdotool is not installed";
    const CloseCase cases[] = {
        {"关闭软件",
         [](const QString& window) {
             // The button's middle: 326, 303, 75 x 25 in the window.
             x11test::ClickAt(x11test::Geometry(window).topLeft() + QPoint(326 + 37, 303 + 12));
         }},
        {"the window manager's close button", &x11test::SendCloseRequest},
        // From 换一个: 复制, 发布笑话, the text, 关闭软件.
        {"Tab to 关闭软件 and Space",
         [](const QString&) {
             x11test::Xdotool({QStringLiteral("key"), QStringLiteral("--delay"),
                               QStringLiteral("50"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                               QStringLiteral("Tab"), QStringLiteral("Tab"),
                               QStringLiteral("space")});
         }},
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

        // The same quit with no request open: what ending the program costs here.
        // Focus starts on 系统托盘; Tab: 软件更新, the pages, 换一个.
        const qint64 idleMs = TimeTheQuit(service, c, [] {
            x11test::Xdotool({QStringLiteral("key"), QStringLiteral("--delay"),
                              QStringLiteral("50"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                              QStringLiteral("Tab")});
            return true;
        });
        ASSERT_GE(idleMs, 0);

        const qint64 duringMs = TimeTheQuit(service, c, [&] {
            // Focus starts on 系统托盘; Tab: 软件更新, the pages, 换一个. Three
            // presses: the first asks, the other two wait for it.
            x11test::Xdotool({QStringLiteral("key"), QStringLiteral("--delay"),
                              QStringLiteral("50"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                              QStringLiteral("Tab"), QStringLiteral("space"),
                              QStringLiteral("space"), QStringLiteral("space")});
            const bool asked = QTest::qWaitFor([&] { return awaited == 1; }, 10000);
            EXPECT_TRUE(asked) << "换一个 asked for no joke";
            return asked;
        });
        ASSERT_GE(duringMs, 0);
        std::printf(
            "%s: the program ended %lld ms later with no request open, %lld ms later "
            "during a request\n",
            c.name, static_cast<long long>(idleMs), static_cast<long long>(duringMs));
        EXPECT_LE(duringMs, idleMs + kAddedAtMostMs) << "the request held the quit";
        // The request ended with it, and the presses that waited asked nothing.
        EXPECT_TRUE(QTest::qWaitFor([&] { return clientsGone == 1; }, 5000));
        EXPECT_EQ(awaited, 1);
    }
}

}  // namespace
