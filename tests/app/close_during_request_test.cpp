// Closing is the way out of a joke service that does not answer: asked to end
// while a joke is awaited, the window closes and the request ends at once,
// while clicks on other controls still wait for the request.
#include "LoopbackServer.h"
#include "QStringPrinter.h"
#include "ScopedProxy.h"
#include "UnderWine.h"
#include "WaitFor.h"
#include "app/Unit1.h"
#include "platform/WinInet.h"
#include "platform/WinInetTesting.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond every deadline below: a request ends early only when it is ended.
constexpr auto kLongLimit = 60s;

// Whether the connection of an ended request is seen to close while this
// process runs. WinInet under Wine lets go of a connection only when the call
// blocked on it returns, not when its handle is closed as on Windows; there the
// connection ends with the program, which the program-level test of quitting
// (app_quit_x11_test, run against the Windows build by scripts/test-windows) checks.
bool ConnectionEndsWithTheRequest() {
    return !testsupport::UnderWine();
}

// Answers the daily joke at once and leaves every random-joke request
// unanswered until the client gives up or `answerRandom` is set.
class SilentService {
public:
    SilentService() { SetInternetOverallLimitForTesting(kLongLimit); }
    ~SilentService() {
        answerRandom = true;
        server_.reset();
        SetInternetOverallLimitForTesting(std::chrono::seconds(kInternetTransferTimeoutSeconds));
    }
    std::string Url() const { return server_->Url(); }
    std::size_t Requests() const { return server_->Requests().size(); }

    std::atomic<int> randomAwaited{0};  // random-joke requests accepted and held
    std::atomic<int> clientsGone{0};    // held requests the client closed
    std::atomic<bool> answerRandom{false};

    // Answers what is still held. Where a closed request's connection stays
    // open (see ConnectionEndsWithTheRequest), it would otherwise keep one of
    // the few connections a client opens to one server, and the next request
    // would wait for it.
    void ReleaseHeld() {
        answerRandom = true;
        testsupport::WaitFor([this] { return held_ == 0; });
        answerRandom = false;
    }

private:
    std::atomic<int> held_{0};
    std::optional<LoopbackServer> server_{
        std::in_place, [this](const std::string& request, auto& conn) {
            if (request.find("/Soft_Joke_Random.asp?") == std::string::npos) {
                conn.Send(LoopbackServer::Response(200, "daily"));
                return;
            }
            ++randomAwaited;
            ++held_;
            const auto deadline = Clock::now() + kLongLimit;
            while (!answerRandom && Clock::now() < deadline) {
                if (conn.WaitForClientToClose(50ms)) {
                    ++clientsGone;
                    --held_;
                    return;
                }
            }
            conn.Send(LoopbackServer::Response(200, "random"));
            --held_;
        }};
};

// Runs `action` from the event loop once `ready` holds (checked every 10 ms).
class WhenReady : public QObject {
public:
    WhenReady(std::function<bool()> ready, std::function<void()> action)
        : ready_(std::move(ready)), action_(std::move(action)) {
        timer_.callOnTimeout([this] {
            if (!ready_()) return;
            timer_.stop();
            action_();
        });
        timer_.start(10);
    }

private:
    std::function<bool()> ready_;
    std::function<void()> action_;
    QTimer timer_;
};

// A click as the window system delivers it: to the window, at the control's place.
void ClickThroughWindow(TForm1& form, QWidget* control) {
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {},
                      control->mapTo(&form, control->rect().center()));
}

class CloseDuringRequest : public ::testing::Test {
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }
    // A started window with the daily joke, shown.
    void Start() {
        proxy_.emplace(service_.Url());
        form_ = std::make_unique<TForm1>();
        Form1 = form_.get();
        form_->FormCreate(form_.get());
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        QObject::connect(form_.get(), &TForm::Closed, [this] { ++closed_; });
    }
    void Stop() {
        Form1 = nullptr;
        form_.reset();
        proxy_.reset();
        service_.ReleaseHeld();
        service_.randomAwaited = 0;
        service_.clientsGone = 0;
        closed_ = 0;
    }
    bool Awaited() const { return service_.randomAwaited > 0; }

    SilentService service_;
    std::optional<ScopedProxy> proxy_;
    std::unique_ptr<TForm1> form_;
    int closed_ = 0;
};

struct CloseCase {
    const char* name;
    void (*close)(TForm1& form);
};

// Keys as the window system delivers them: to the window, for its focus.
void KeysThroughWindow(TForm1& form, std::initializer_list<Qt::Key> keys) {
    for (const Qt::Key key : keys) QTest::keyClick(form.windowHandle(), key);
}

TEST_F(CloseDuringRequest, EveryWayToEndTheProgramEndsTheRequestAtOnce) {
    const CloseCase cases[] = {
        {"the window manager's close button", [](TForm1& f) { f.windowHandle()->close(); }},
        {"关闭软件", [](TForm1& f) { ClickThroughWindow(f, f.Button2); }},
        {"退出 in the tray menu", [](TForm1& f) { f.N3->trigger(); }},
        // The keys that lead to 关闭软件 wait behind the request like any others,
        // but where they lead is known: the key that presses it is not held.
        {"Tab to 关闭软件 and Space",
         [](TForm1& f) {
             KeysThroughWindow(f,
                               {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space});
         }},
        {"Tab to 关闭软件 and Enter",
         [](TForm1& f) {
             KeysThroughWindow(
                 f, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return});
         }},
        {"Shift+Tab round to 关闭软件 and Space",
         [](TForm1& f) {
             KeysThroughWindow(f, {Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Backtab,
                                   Qt::Key_Backtab, Qt::Key_Space});
         }},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stop();
        Start();
        WhenReady closer([this] { return Awaited(); }, [&] { c.close(*form_); });
        const auto start = Clock::now();
        QTest::mouseClick(form_->Button_GetJoke_Random, Qt::LeftButton);  // 换一个
        const auto took = Clock::now() - start;
        EXPECT_EQ(closed_, 1);
        EXPECT_FALSE(form_->isVisible());
        EXPECT_LT(took, 5s) << "the request outlived the window";
        // The connection is gone, not left to time out.
        if (ConnectionEndsWithTheRequest()) {
            EXPECT_TRUE(testsupport::WaitFor([this] { return service_.clientsGone == 1; }));
        }
        EXPECT_EQ(form_->Memo1->toPlainText(), QString());
    }
}

TEST_F(CloseDuringRequest, OtherClicksWaitForTheRequestAndComeOnce) {
    int copies = 0;
    QObject::connect(form_->Button3, &QPushButton::clicked, [&copies] { ++copies; });
    int copiesDuringRequest = -1;
    QWidget* focusBefore = nullptr;
    QWidget* focusDuringRequest = nullptr;
    WhenReady clicker([this] { return Awaited(); },
                      [&] {
                          focusBefore = QApplication::focusWidget();
                          ClickThroughWindow(*form_, form_->Button3);  // 复制
                          QTest::keyClick(form_->windowHandle(), Qt::Key_Tab);
                          QTimer::singleShot(100, [&] {
                              copiesDuringRequest = copies;
                              focusDuringRequest = QApplication::focusWidget();
                              service_.answerRandom = true;
                          });
                      });
    QTest::mouseClick(form_->Button_GetJoke_Random, Qt::LeftButton);
    EXPECT_EQ(copiesDuringRequest, 0) << "a click was handled in the middle of the request";
    EXPECT_EQ(focusDuringRequest, focusBefore) << "a key was handled in the middle of the request";
    EXPECT_EQ(form_->Memo1->toPlainText(), QStringLiteral("random"));
    // Afterwards each is handled once, in order.
    EXPECT_TRUE(QTest::qWaitFor([&] { return copies > 0; }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(copies, 1);
    EXPECT_NE(QApplication::focusWidget(), focusBefore);
    EXPECT_EQ(closed_, 0);
}

// Keys for another control wait for the request, and come in their order:
// Tab, then Space on the control that Tab reached.
TEST_F(CloseDuringRequest, KeysForOtherControlsWaitAndComeInOrder) {
    int copies = 0;
    QObject::connect(form_->Button3, &QPushButton::clicked, [&copies] { ++copies; });
    int copiesDuringRequest = -1;
    WhenReady presser([this] { return Awaited(); },
                      [&] {
                          KeysThroughWindow(*form_, {Qt::Key_Tab, Qt::Key_Space});  // 复制
                          QTimer::singleShot(100, [&] {
                              copiesDuringRequest = copies;
                              service_.answerRandom = true;
                          });
                      });
    QTest::mouseClick(form_->Button_GetJoke_Random, Qt::LeftButton);
    EXPECT_EQ(copiesDuringRequest, 0) << "a key was handled in the middle of the request";
    EXPECT_TRUE(QTest::qWaitFor([&] { return copies > 0; }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(QApplication::focusWidget(), form_->Button3);
    EXPECT_EQ(closed_, 0);
}

// Three clicks on "换一个" while the first is awaited, then "关闭软件": the window
// closes at once, and the clicks that waited go with it instead of asking again.
TEST_F(CloseDuringRequest, ClicksThatWaitedGoWithTheWindow) {
    WhenReady clicker([this] { return Awaited(); },
                      [this] {
                          ClickThroughWindow(*form_, form_->Button_GetJoke_Random);
                          ClickThroughWindow(*form_, form_->Button_GetJoke_Random);
                          ClickThroughWindow(*form_, form_->Button2);
                      });
    const auto start = Clock::now();
    QTest::mouseClick(form_->Button_GetJoke_Random, Qt::LeftButton);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(closed_, 1);
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_EQ(service_.randomAwaited, 1);
    EXPECT_EQ(service_.Requests(), 2u);  // the daily joke and one random joke
}

// "退出" from the tray while the daily joke is still awaited, before the window
// has ever shown: the start ends there, and the program with it.
TEST(CloseDuringStart, QuitBeforeTheWindowShowsEndsTheProgram) {
    SetInternetOverallLimitForTesting(kLongLimit);
    std::atomic<bool> awaited{false};
    std::atomic<bool> clientGone{false};
    std::atomic<bool> release{false};  // lets the held request go at the end
    LoopbackServer silent([&](const std::string&, auto& conn) {
        awaited = true;
        const auto deadline = Clock::now() + kLongLimit;
        while (!release && Clock::now() < deadline) {
            if (conn.WaitForClientToClose(50ms)) {
                clientGone = true;
                return;
            }
        }
    });
    ScopedProxy proxy(silent.Url());
    static int argc = 1;
    static char name[] = "app_close_during_request_test";
    static char* argv[] = {name, nullptr};
    Application->Initialize(argc, argv);
    // Notes whether the main window ever shows.
    struct ShowWatcher : QObject {
        bool shown = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && qobject_cast<TForm1*>(watched)) shown = true;
            return false;
        }
    } watcher;
    qApp->installEventFilter(&watcher);
    WhenReady quitter([&] { return awaited.load() && Form1 != nullptr; },
                      [&] { Form1->N3->trigger(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.callOnTimeout([] { QCoreApplication::exit(99); });
    watchdog.start(20000);

    const auto start = Clock::now();
    Application->CreateForm(Form1);
    EXPECT_EQ(Application->Run(), 0);
    EXPECT_LT(Clock::now() - start, 5s);
    qApp->removeEventFilter(&watcher);
    EXPECT_FALSE(watcher.shown);
    EXPECT_EQ(Form1, nullptr);
    if (ConnectionEndsWithTheRequest()) {
        EXPECT_TRUE(testsupport::WaitFor([&] { return clientGone.load(); }));
    }
    SetInternetOverallLimitForTesting(std::chrono::seconds(kInternetTransferTimeoutSeconds));
    release = true;
}

}  // namespace
