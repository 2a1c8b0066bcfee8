// The Windows page fetch's own behaviour around the system's WinInet: one
// request is bounded as a whole, while it runs the window repaints but user
// input waits until the fetch has ended, and every joke comes from the service
// and stays out of the system's internet cache.
#include "InternetCacheProbe.h"
#include "LoopbackServer.h"
#include "QStringPrinter.h"
#include "platform/WinInet.h"
#include "platform/WinInetTesting.h"
#include "service/GetUrlCodes.h"

#include <windows.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits for `done` with a deadline, so a broken client fails the test instead
// of hanging it.
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(WinInetFetch, ATricklingAnswerEndsAtTheOverallLimitWithWhatArrived) {
    ScopedOverallLimit limit(1500ms);
    std::atomic<bool> clientDone{false};
    LoopbackServer server([&](const std::string&, auto& conn) {
        conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst");
        // A byte now and then, never the whole body, until the client gives up.
        while (!clientDone && conn.Send("x")) std::this_thread::sleep_for(200ms);
    });
    QString text;
    FetchUrlText(QString::fromStdString(server.Url()), text);
    clientDone = true;
    ASSERT_TRUE(text.startsWith(QStringLiteral("first"))) << text.toStdString();
    EXPECT_LT(text.size(), 100000);
}

TEST(WinInetFetch, AnAnswerThatNeverComesEndsAtTheOverallLimit) {
    ScopedOverallLimit limit(1000ms);
    std::atomic<bool> clientDone{false};
    LoopbackServer server(
        [&](const std::string&, auto&) { WaitFor([&] { return clientDone.load(); }); });
    QString text = QStringLiteral("keep");
    FetchUrlText(QString::fromStdString(server.Url()), text);
    clientDone = true;
    EXPECT_EQ(text, QStringLiteral("keep"));
}

// Answers that a cache may keep: one with no caching headers at all, and one
// that a shared cache may keep for an hour (as the service's page of the day).
struct CacheableAnswer {
    const char* name;
    const char* headers;
};

class WinInetCache : public testing::TestWithParam<CacheableAnswer> {};

TEST_P(WinInetCache, JokesComeFreshAndStayOutOfTheInternetCache) {
    std::atomic<int> served{0};
    LoopbackServer server([&](const std::string&, auto& conn) {
        conn.Send(
            LoopbackServer::Response(200, "joke " + std::to_string(++served), GetParam().headers));
    });
    // Two clicks within one second ask for one address: its t= is the time
    // to the second.
    const QString url = QString::fromStdString(server.Url("/Soft_Joke_Random.asp?p=x&t=120000"));
    QString first;
    QString second;
    FetchUrlText(url, first);
    FetchUrlText(url, second);
    EXPECT_EQ(first, QStringLiteral("joke 1"));
    EXPECT_EQ(second, QStringLiteral("joke 2")) << "the second joke came from the cache";
    EXPECT_EQ(served.load(), 2);
    EXPECT_FALSE(InSystemInternetCache(url.toStdWString())) << "the joke is kept in the cache";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WinInetCache,
    testing::Values(CacheableAnswer{"NoCachingHeaders", ""},
                    CacheableAnswer{"PublicForAnHour",
                                    "Cache-Control: public, max-age=3600\r\n"
                                    "Last-Modified: Thu, 14 Aug 2014 00:00:00 GMT\r\n"}),
    [](const testing::TestParamInfo<CacheableAnswer>& info) { return info.param.name; });

class KeyCounter : public QWidget {
public:
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++keys; }
};

TEST(WinInetFetch, EventsRunDuringTheFetchButUserInputWaitsForItsEnd) {
    KeyCounter window;
    window.show();
    window.activateWindow();
    const auto handle = reinterpret_cast<HWND>(window.winId());

    std::atomic<bool> timerRan{false};
    std::atomic<bool> sawTimer{false};
    LoopbackServer server([&](const std::string&, auto& conn) {
        // Answers only once the client's timer has run: proof that the
        // waiting client keeps handling its events.
        sawTimer = WaitFor([&] { return timerRan.load(); }, 10s);
        conn.Send(LoopbackServer::Response(200, "joke"));
    });
    QTimer::singleShot(0, [&] {
        timerRan = true;
        // A key press arriving while the fetch runs.
        PostMessageW(handle, WM_KEYDOWN, 'A', 1);
    });
    QString text;
    FetchUrlText(QString::fromStdString(server.Url()), text);
    EXPECT_TRUE(sawTimer);
    EXPECT_EQ(text, QStringLiteral("joke"));
    EXPECT_EQ(window.keys, 0) << "input was handled in the middle of the fetch";
    // Afterwards the key press is handled, once.
    EXPECT_TRUE(WaitFor(
        [&] {
            QApplication::processEvents();
            return window.keys > 0;
        },
        5s));
    QApplication::processEvents();
    EXPECT_EQ(window.keys, 1);
}

}  // namespace
