// Clicks while a joke loads, on a real X server with real mouse clicks
// (xdotool): the window keeps repainting meanwhile, but a click waits until
// the running handler is done, and is then handled exactly once.
#include "LoopbackServer.h"
#include "QStringPrinter.h"
#include "app/Unit1.h"

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

const std::string kDailyJoke = "daily";

// Sends X input the way a user would.
void Xdotool(const QStringList& arguments) {
    QProcess::execute(QStringLiteral("xdotool"), arguments);
}

void ClickAt(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

// Records, for one widget, the presses that arrive while a flag is set.
class PressWatcher : public QObject {
public:
    PressWatcher(QWidget& widget, const std::atomic<bool>& during) : during_(during) {
        widget.installEventFilter(this);
    }
    int PressesDuring() const { return pressesDuring_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // A second press soon after the first arrives as a double click.
        const bool press = event->type() == QEvent::MouseButtonPress ||
                           event->type() == QEvent::MouseButtonDblClick;
        if (press && during_) ++pressesDuring_;
        return false;
    }

private:
    const std::atomic<bool>& during_;
    int pressesDuring_ = 0;
};

// Becomes true when a key reaches the application: X input is handled in order,
// so every event sent before that key has been handled by then.
class KeySeen : public QObject {
public:
    explicit KeySeen(Qt::Key key) : key_(key) { qApp->installEventFilter(this); }
    ~KeySeen() override { qApp->removeEventFilter(this); }
    bool Seen() const { return seen_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == key_) {
            seen_ = true;
        }
        return false;
    }

private:
    Qt::Key key_;
    bool seen_ = false;
};

TEST(ClickWhileLoading, WaitsForTheRunningHandlerAndIsHandledOnce) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    std::mutex mutex;
    std::condition_variable release;
    bool released = false;
    std::atomic<bool> loading{false};
    std::atomic<int> randomRequests{0};
    LoopbackServer service([&](const std::string& request, auto& conn) {
        if (request.find("/Soft_Joke_Random.asp?") == std::string::npos) {
            conn.Send(LoopbackServer::Response(200, kDailyJoke));
            return;
        }
        const int number = ++randomRequests;
        if (number == 1) {
            // The first answer waits until the test lets it go (at most 20 s).
            loading = true;
            std::unique_lock<std::mutex> lock(mutex);
            release.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
            loading = false;
        }
        conn.Send(LoopbackServer::Response(200, "joke " + std::to_string(number)));
    });
    ::setenv("http_proxy", service.Url().c_str(), 1);
    ::setenv("no_proxy", "", 1);

    TForm1 form;
    Form1 = &form;
    form.FormCreate(&form);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    PressWatcher presses(*form.Button_GetJoke_Random, loading);
    int clicks = 0;
    QObject::connect(form.Button_GetJoke_Random, &QPushButton::clicked, [&clicks] { ++clicks; });

    // Once the first answer is awaited, a timer (not input: it runs during the
    // wait) clicks "换一个" again, then lets the answer go a little later.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!loading) return;
        watcher.stop();
        ClickAt(form.Button_GetJoke_Random);
        QTimer::singleShot(700, [&] {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            release.notify_all();
        });
    });
    watcher.start(20);
    ClickAt(form.Button_GetJoke_Random);
    ASSERT_TRUE(QTest::qWaitFor([&] { return randomRequests == 2 && !loading; }, 30000));
    // Everything sent before this key has been handled once it arrives.
    KeySeen marker(Qt::Key_F12);
    Xdotool({QStringLiteral("key"), QStringLiteral("F12")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return marker.Seen(); }, 10000));

    EXPECT_EQ(presses.PressesDuring(), 0) << "a click was handled inside the running handler";
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(randomRequests, 2);
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("joke 2"));
    Form1 = nullptr;
}

}  // namespace
