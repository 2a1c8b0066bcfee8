/*
 * Tests the main window as a user meets it: its layout, fonts, focus order, joke loading,
 * clipboard, page links and closing, with a loopback server playing the joke service. The fixture
 * sends the client's requests to that server through a proxy setting, fixes the clock and records
 * the addresses the program opens. A test then builds the form and runs its start handler, which
 * fetches the daily joke before it returns, so the server and proxy must be in place first. Tests
 * that need other answers put their own server behind the proxy before they create the form. Tests
 * about painting, focus or visibility must also show the form, since starting it does not.
 */
#include "LoopbackServer.h"
#include "QStringPrinter.h"
#include "Repeat.h"
#include "RowName.h"
#include "ScopedProxy.h"
#include "app/JokeBox.h"
#include "app/Unit1.h"
#include "platform/Image.h"
#include "platform/Shell.h"
#include "platform/TrayIcon.h"
#include "service/GetUrlCodes.h"
#include "service/JokeAddresses.h"
#include "service/ServiceSettings.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// Both jokes are in code page 936, as the service sends them, so comparing the box with Unicode
// text also checks the decoding.
const std::string kDailyJoke = "\xBD\xF1\xCC\xEC\xB5\xC4\xD0\xA6\xBB\xB0";  // 今天的笑话
const std::string kRandomJoke = "\xCB\xE6\xB1\xE3\xD0\xA6\xD0\xA6\r\n";     // 随便笑笑 CR LF

// Serves the joke service's two joke addresses as a proxy would see them.
class MainWindowTest : public ::testing::Test {
protected:
    // Runs once per test suite, so it runs again for JokeBoxTest, which derives from this fixture.
    static void SetUpTestSuite() {
        // The application object's set-up: main icon, and no quitting when a
        // window other than the main form closes.
        static int argc = 1;
        // Static because Qt keeps using argc and argv for as long as the application object lives.
        static char name[] = "app_main_window_test";
        static char* argv[] = {name, nullptr};
        Application->Initialize(argc, argv);
    }
    void SetUp() override {
        // Must come before the form is started, as the start already sends a request.
        proxy_.emplace(service_.Url());
        // Seven seconds past midnight becomes the "t=000007" that the address tests expect.
        SetClockForTesting([] { return QTime(0, 0, 7); });
        // The hook captures this fixture, so TearDown has to take it out again before the fixture
        // is destroyed.
        SetShellOpenHookForTesting([this](const QString& a) { opened_.push_back(a); });
    }
    void TearDown() override {
        // The form goes first, while the hook, the fixed clock and the proxy it ran with are still
        // in place.
        form_.reset();
        SetShellOpenHookForTesting({});
        SetClockForTesting({});
        proxy_.reset();
    }
    // Does the start by hand: Form1 is set before FormCreate runs, and the form stays unshown.
    // When this returns, the daily joke has been asked for and the box is filled, or left empty if
    // the service could not be reached.
    TForm1& CreateAndStart() {
        form_ = std::make_unique<TForm1>();
        Form1 = form_.get();
        form_->FormCreate(form_.get());
        return *form_;
    }

    LoopbackServer service_{[](const std::string& request, auto& conn) {
        // Any request that is not for the random joke gets the daily one, so a wrong daily address
        // would still be answered. That is why the tests also compare the request lines.
        const bool random = request.find("/Soft_Joke_Random.asp?") != std::string::npos;
        conn.Send(LoopbackServer::Response(200, random ? kRandomJoke : kDailyJoke));
    }};
    std::unique_ptr<TForm1> form_;
    QStringList opened_;
    // Optional so that a test can replace it with a proxy to another server before it creates the
    // form.
    std::optional<ScopedProxy> proxy_;
};

// Searches all levels below root. A missing widget is recorded as a failure but null is still
// returned, so the caller must check before using the result.
template <typename T>
T* Find(QWidget& root, const char* name) {
    T* w = root.findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

TEST_F(MainWindowTest, CaptionAndTrayHintAreTitleAndVersion) {
    TForm1& form = CreateAndStart();
    EXPECT_EQ(ProductCode, QStringLiteral("jovelune"));
    EXPECT_EQ(ProductTitle, QStringLiteral("Brevlin - Quillomat"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brevlin - Quillomat1.0.20140814"));
    EXPECT_EQ(form.TrayIcon1->toolTip(), form.windowTitle());
    EXPECT_EQ(form.TrayIcon1->contextMenu(), form.PopupMenu1);
    EXPECT_FALSE(form.TrayIcon1->icon().isNull());
    EXPECT_EQ(form.TrayIcon1->icon().availableSizes().size(), 6);
    // Caption only: no system menu, no close, minimise or maximise button.
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form.size(), QSize(506, 353));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
}

TEST_F(MainWindowTest, ControlsSitAtTheirPlacesWithTheirCaptionsAndFonts) {
    TForm1& form = CreateAndStart();
    // One expected control. The place is relative to the parent, not to the form. The text is
    // compared for buttons, labels, line edits and hidden text boxes; Memo1 is visible and holds
    // the fetched joke, so its empty text here is not checked.
    struct Row {
        const char* name;
        const char* kind;
        const char* parent;
        QRect place;  // empty: filled by its parent
        QString text;
        bool hidden;
    };
    const Row rows[] = {
        {"StatusBar1", "QStatusBar", "Form1", {0, 334, 506, 19}, {}, false},
        {"PageControl1", "QTabWidget", "Form1", {0, 0, 506, 297}, {}, false},
        {"GroupBox2", "QGroupBox", "TabSheet1", {}, {}, false},
        {"Memo1", "QPlainTextEdit", "GroupBox2", {2, 14, 494, 211}, {}, false},
        {"Button_GetJoke_Random", "QPushButton", "GroupBox2", {11, 231, 75, 25}, "换一个", false},
        {"Button3", "QPushButton", "GroupBox2", {104, 231, 75, 25}, "复制", false},
        {"Button4", "QPushButton", "GroupBox2", {197, 231, 75, 25}, "发布笑话", false},
        {"Button_GetJoke_New", "QPushButton", "GroupBox2", {360, 232, 75, 25}, "每日笑话", true},
        {"GroupBox3", "QGroupBox", "TabSheet3", {}, {}, false},
        {"Label2",
         "QLabel",
         "GroupBox3",
         {286, 80, 192, 36},
         "手机扫描二维码即可得到笑话内容。手动复制可以分享到微信、易信、手机QQ等平台.",
         false},
        {"Panel1", "QFrame", "GroupBox3", {11, 14, 254, 243}, {}, false},
        {"Image1", "TImage", "Panel1", {1, 1, 252, 241}, {}, false},
        {"Memo2", "QPlainTextEdit", "GroupBox3", {288, 152, 185, 89}, "Memo2", true},
        {"Button5", "QPushButton", "TabSheet3", {352, 31, 75, 25}, "生成二维码", false},
        {"GroupBox1", "QGroupBox", "TabSheet2", {}, {}, false},
        {"Label1", "QLabel", "GroupBox1", {144, 128, 192, 21}, ServiceWebHost, false},
        {"Edit_SoftVer", "QLineEdit", "Form1", {15, 308, 121, 20}, "1.0.20140814", true},
        {"Button_Update", "QPushButton", "Form1", {245, 303, 75, 25}, "软件更新", false},
        {"Button2", "QPushButton", "Form1", {326, 303, 75, 25}, "关闭软件", false},
        {"Button1", "QPushButton", "Form1", {407, 303, 75, 25}, "系统托盘", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QWidget* w = Find<QWidget>(form, r.name);
        ASSERT_NE(w, nullptr);
        // Matches by class name and accepts derived classes too.
        EXPECT_TRUE(w->inherits(r.kind)) << w->metaObject()->className();
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(r.parent));
        if (w == form.Label2) {
            // The wrapped text may need more height with the fonts installed.
            EXPECT_EQ(w->geometry().topLeft(), r.place.topLeft());
            EXPECT_EQ(w->width(), r.place.width());
            // The height may grow but never drop below the 36 px of the table, nor below what the
            // text needs when wrapped at the label's width of 192.
            EXPECT_GE(w->height(), std::max(r.place.height(), form.Label2->heightForWidth(192)));
        } else if (r.place.isEmpty()) {
            EXPECT_EQ(w->geometry(), w->parentWidget()->rect());  // fills its page
        } else {
            EXPECT_EQ(w->geometry(), r.place);
        }
        // isHidden tells whether the control itself was hidden, so it works on a form that was
        // never shown and on pages behind the first; isVisible would be false for all of them.
        EXPECT_EQ(w->isHidden(), r.hidden);
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text(), r.text);
        }
        if (auto* l = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(l->text(), r.text);
        }
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            EXPECT_EQ(e->text(), r.text);
        }
        if (auto* m = qobject_cast<QPlainTextEdit*>(w); m && r.hidden) {
            EXPECT_EQ(m->toPlainText(), r.text);
        }
    }
    EXPECT_TRUE(form.Label2->wordWrap());
    EXPECT_EQ(
        form.StatusBar1Panel->text(),
        QStringLiteral(
            "所有笑话来自网友分享，内容版权归原作者所有，若有侵权问题敬请告知，我们会立即处理。"));
    EXPECT_EQ(form.GroupBox3->title(), QString());
    EXPECT_EQ(form.GroupBox1->title(), QString());
    // Fonts: 宋体 12 px for the window, 微软雅黑 20 px for the joke, 宋体 21 px bold for the host;
    // where one is not installed, an installed family that writes Chinese, if there is one.
    const auto asksFor = [](const QFont& font, const QString& family) {
        // An empty family list gives an empty string here, not an error.
        const QString first = font.families().value(0);
        if (first == family) return true;
        const QStringList installed = QFontDatabase::families();
        // A substitute counts only if the wanted family is missing. On a machine that has 宋体, a
        // form asking for another family first fails, even if that family can write Chinese.
        return !installed.contains(family) && installed.contains(first) &&
               QFontDatabase::writingSystems(first).contains(QFontDatabase::SimplifiedChinese);
    };
    EXPECT_TRUE(asksFor(form.font(), QStringLiteral("宋体")))
        << form.font().families().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(form.font().pixelSize(), 12);
    EXPECT_TRUE(asksFor(form.Memo1->font(), QStringLiteral("微软雅黑")))
        << form.Memo1->font().families().join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(asksFor(form.Label1->font(), QStringLiteral("宋体")));
    EXPECT_EQ(form.Memo1->font().pixelSize(), 20);
    EXPECT_EQ(form.Label1->font().pixelSize(), 21);
    EXPECT_TRUE(form.Label1->font().bold());
    EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // The box must stay editable: the copy test types into it.
    EXPECT_FALSE(form.Memo1->isReadOnly());
    // Screen readers reach the controls by these names.
    const auto accessibleName = [](QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        // A widget without an accessible interface yields an empty name, which fails the
        // comparison instead of crashing the test.
        return a ? a->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(accessibleName(form.Memo1), QStringLiteral("笑话内容"));
    EXPECT_EQ(accessibleName(form.Image1), QStringLiteral("二维码"));
    for (QPushButton* b : form.findChildren<QPushButton*>()) {
        EXPECT_EQ(accessibleName(b), b->text()) << b->objectName().toStdString();
    }
    // Pages in order, the first one shown.
    ASSERT_EQ(form.PageControl1->count(), 3);
    const QString pages[] = {"随机笑话", "生成二维码", "关于"};
    // The object names do not follow the page order: TabSheet3 is the second page and TabSheet2
    // the last.
    const char* pageNames[] = {"TabSheet1", "TabSheet3", "TabSheet2"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(form.PageControl1->tabText(i), pages[i]);
        EXPECT_EQ(form.PageControl1->widget(i)->objectName(), QLatin1String(pageNames[i]));
    }
    EXPECT_EQ(form.PageControl1->currentIndex(), 0);
    // Tray menu items.
    const QList<QAction*> items = form.PopupMenu1->actions();
    // Stops the test on a wrong count, because the loop below indexes four items.
    ASSERT_EQ(items.size(), 4);
    const char* itemNames[] = {"N1", "N2", "N3", "N4"};
    const QString captions[] = {"显示", "隐藏", "退出", "关于"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i]->objectName(), QLatin1String(itemNames[i]));
        EXPECT_EQ(items[i]->text(), captions[i]);
    }
}

// A control of ours, not one of the toolkit's own parts inside a widget.
bool IsNamedControl(const QWidget* w) {
    // Qt names its internal parts with the prefix "qt_", such as the tab bar of a tab widget or
    // the viewport of a scroll area; parts without a name are left out as well.
    return !w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"));
}

// The controls a user sees on the page shown that hold no controls of ours.
std::vector<QWidget*> VisibleLeafControls(TForm1& form) {
    // The form must be shown before this is called. A widget is visible only if its ancestors are
    // too, so controls on the other pages drop out. A group box with a visible named control
    // inside is skipped, or it would count as overlapping its own contents.
    std::vector<QWidget*> controls;
    for (QWidget* w : form.findChildren<QWidget*>()) {
        if (!IsNamedControl(w) || !w->isVisible()) continue;
        const QList<QWidget*> inside = w->findChildren<QWidget*>();
        if (std::none_of(inside.begin(), inside.end(),
                         [](QWidget* c) { return IsNamedControl(c) && c->isVisible(); })) {
            controls.push_back(w);
        }
    }
    return controls;
}

// Returns what is wrong with the caption's fit in its control at the control's
// font, or "" when it fits.
std::string CaptionMisfit(QWidget* w) {
    // Both rectangles use the widget's own coordinates: room is the space the control offers,
    // needed what the caption takes at this font. Widths are compared by size, heights by top and
    // bottom edge.
    const QFontMetrics metrics(w->font());
    QRect room;
    QRect needed;
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // The style decides how much of the button its frame and padding leave for the caption, so
        // the full button rectangle would be too generous.
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // TextShowMnemonic measures the caption as it is drawn, without the ampersand that marks a
        // shortcut letter.
        needed = QRect(room.topLeft(), metrics.size(Qt::TextShowMnemonic, button->text()));
    } else if (auto* label = qobject_cast<QLabel*>(w); label && label->wordWrap()) {
        room = label->contentsRect();
        // Wrapped text takes the width it is given, so only its height can fail to fit.
        needed =
            QRect(room.left(), room.top(), room.width(), label->heightForWidth(label->width()));
    } else if (label) {
        // One line, centred: its line box may be taller than the label as long
        // as the letters themselves are inside.
        room = label->contentsRect();
        // Example: in a label 21 px high, a font of height 25 and ascent 20 puts the baseline at
        // (21 - 25) / 2 + 20 = 18. Ink from 16 px above the baseline, 18 px high, then covers y 2
        // to 19 and fits within 0 to 20, though the line box does not.
        const int baseline = room.top() + (room.height() - metrics.height()) / 2 + metrics.ascent();
        const QRect ink = metrics.tightBoundingRect(label->text());
        needed = QRect(room.left(), baseline + ink.top(), metrics.horizontalAdvance(label->text()),
                       ink.height());
    } else {
        // Other widgets have no caption to measure and count as fitting.
        return {};
    }
    if (needed.width() <= room.width() && needed.top() >= room.top() &&
        needed.bottom() <= room.bottom()) {
        return {};
    }
    return "needs " + std::to_string(needed.width()) + "x" + std::to_string(needed.height()) +
           " from y " + std::to_string(needed.top()) + ", has " + std::to_string(room.width()) +
           "x" + std::to_string(room.height()) + " from y " + std::to_string(room.top());
}

// The check beside the table of places: with the fonts in use every caption fits
// its control, and no two controls seen together overlap, on every page.
TEST_F(MainWindowTest, CaptionsFitAndNoVisibleControlsOverlap) {
    TForm1& form = CreateAndStart();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (int page = 0; page < form.PageControl1->count(); ++page) {
        form.PageControl1->setCurrentIndex(page);
        // Lets the page change take effect before visibility and geometry are read.
        QApplication::processEvents();
        SCOPED_TRACE(form.PageControl1->tabText(page).toStdString());
        const QRect tab = form.PageControl1->tabBar()->tabRect(page);
        EXPECT_LE(QFontMetrics(form.PageControl1->tabBar()->font())
                      .horizontalAdvance(form.PageControl1->tabText(page)),
                  tab.width());

        const std::vector<QWidget*> controls = VisibleLeafControls(form);
        // Keeps the checks below from passing on an empty list. The page 关于 has the least: Label1
        // and the three buttons under the pages already make four.
        EXPECT_GE(controls.size(), 4u);
        for (QWidget* w : controls) {
            const std::string name = w->objectName().toStdString();
            EXPECT_EQ(CaptionMisfit(w), "") << name << " cuts off its caption";
            // Nothing lies partly outside its parent, where it would be cut off too.
            EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << name;
        }
        for (size_t i = 0; i < controls.size(); ++i) {
            for (size_t j = i + 1; j < controls.size(); ++j) {
                // Controls may have different parents, so their places are brought to the form's
                // coordinates before they are compared.
                const QRect a(controls[i]->mapTo(&form, QPoint()), controls[i]->size());
                const QRect b(controls[j]->mapTo(&form, QPoint()), controls[j]->size());
                // Rectangles that merely touch do not intersect: Button_Update covers x 245 to
                // 319, so a neighbour could start at 320.
                EXPECT_FALSE(a.intersects(b))
                    << controls[i]->objectName().toStdString() << " overlaps "
                    << controls[j]->objectName().toStdString();
            }
        }
    }
}

TEST_F(MainWindowTest, FocusStartsOnTrayButtonAndFollowsTheTabOrder) {
    TForm1& form = CreateAndStart();
    form.show();
    // Qt reports a focus widget only while one of the program's windows is active.
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(QApplication::focusWidget(), form.Button1);
    // One full round from Button1 back to itself. The hidden Button_GetJoke_New is passed over,
    // and the step from Memo1 to Button2 needs a box that gives Tab up instead of inserting it as
    // text.
    QWidget* expected[] = {form.Button_Update,
                           form.PageControl1->tabBar(),
                           form.Button_GetJoke_Random,
                           form.Button3,
                           form.Button4,
                           form.Memo1,
                           form.Button2,
                           form.Button1};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next)
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : "none");
    }
    // On the QR page, its button follows the pages.
    form.PageControl1->setCurrentIndex(1);
    // Sets the starting point outright, so the result does not depend on where the page change
    // left the focus.
    form.PageControl1->tabBar()->setFocus();
    QTest::keyClick(form.PageControl1->tabBar(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.Button5);
    QTest::keyClick(form.Button5, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.Button2);
}

TEST_F(MainWindowTest, StartsWithTheDailyJoke) {
    TForm1& form = CreateAndStart();
    EXPECT_EQ(form.GroupBox2->title(), QStringLiteral("每日一笑"));
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("今天的笑话"));
    // Exactly one request: starting must not ask twice or fetch a random joke as well.
    ASSERT_EQ(service_.Requests().size(), 1u);
    // Compares the request line only. It holds a full address because the request goes to a proxy.
    EXPECT_EQ(service_.Requests()[0].substr(0, service_.Requests()[0].find("\r\n")),
              "GET http://" + ServiceWebHost.toStdString() +
                  "/Soft_Joke_New.asp?p=" + ServiceDomain.toStdString() + "&t=000007 HTTP/1.1");
}

TEST_F(MainWindowTest, StartsWithAnEmptyBoxWhenTheServiceCannotBeReached) {
    // A local of the whole test, so that it outlives the fetch made by CreateAndStart.
    const RefusingPort nothingListens;
    const std::string refused = "http://127.0.0.1:" + std::to_string(nothingListens.Port());
    proxy_.reset();
    proxy_.emplace(refused);
    TForm1& form = CreateAndStart();
    EXPECT_EQ(form.GroupBox2->title(), QStringLiteral("每日一笑"));
    EXPECT_EQ(form.Memo1->toPlainText(), QString());
}

TEST_F(MainWindowTest, AnotherJokeReplacesTheText) {
    TForm1& form = CreateAndStart();
    // Shows that a new joke replaces edited text and is not added to it.
    form.Memo1->setPlainText(QStringLiteral("typed by the user"));
    QTest::mouseClick(form.Button_GetJoke_Random, Qt::LeftButton);
    EXPECT_EQ(form.GroupBox2->title(), QStringLiteral("随机笑话"));
    // The CR LF of the answer comes back from the box as a single line feed.
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("随便笑笑\n"));
    ASSERT_EQ(service_.Requests().size(), 2u);
    const std::string request = service_.Requests()[1];
    // The random joke is asked from ServiceDomain, while the daily joke goes to ServiceWebHost;
    // both pass ServiceDomain as "p".
    EXPECT_EQ(request.substr(0, request.find("\r\n")),
              "GET http://" + ServiceDomain.toStdString() +
                  "/Soft_Joke_Random.asp?p=" + ServiceDomain.toStdString() + "&t=000007 HTTP/1.1");
}

// Counts the paints of a widget that happen while a flag is set.
class PaintCounter : public QObject {
public:
    // Keeps references, so the widget and the flag must both outlive the counter.
    PaintCounter(QWidget& widget, const std::atomic<bool>& flag) : widget_(widget), while_(flag) {
        widget_.installEventFilter(this);
    }
    ~PaintCounter() override { widget_.removeEventFilter(this); }
    int Count() const { return count_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Counts paints of the watched widget itself, not those of its children, and lets the
        // event through so that the painting still happens.
        if (event->type() == QEvent::Paint && while_) ++count_;
        return false;
    }

private:
    QWidget& widget_;
    // Atomic because the server's handler changes it while the window's thread reads it.
    const std::atomic<bool>& while_;
    int count_ = 0;
};

// While a slow answer is on its way the window still repaints; the click's
// handler runs to its end before anything else is clicked.
TEST_F(MainWindowTest, TheWindowRepaintsWhileAJokeLoads) {
    // Guards sawPaint, which the timer below sets and the server's handler waits for.
    std::mutex mutex;
    std::condition_variable repainted;
    std::atomic<bool> loading{false};
    bool sawPaint = false;
    LoopbackServer slow([&](const std::string& request, auto& conn) {
        if (request.find("/Soft_Joke_Random.asp?") == std::string::npos) {
            conn.Send(LoopbackServer::Response(200, kDailyJoke));
            return;
        }
        loading = true;
        // Holds the answer until the window has repainted, for at most 10 s.
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked under the lock, so a repaint reported before the wait begins is
        // not missed. If the window never repaints, the time limit lets the answer go and the test
        // fails on the count instead of hanging.
        repainted.wait_for(lock, std::chrono::seconds(10), [&] { return sawPaint; });
        // Cleared before the answer is sent, so paints caused by showing the new joke are not
        // counted.
        loading = false;
        conn.Send(LoopbackServer::Response(200, kRandomJoke));
    });
    proxy_.reset();
    proxy_.emplace(slow.Url());
    TForm1& form = CreateAndStart();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    PaintCounter paints(form, loading);
    // Something asks for a repaint while the answer is awaited, as an uncovered
    // window would.
    QTimer repaintAsker;
    QObject::connect(&repaintAsker, &QTimer::timeout, &form, [&] {
        // Looks for a paint before asking for the next one: one tick requests it, the event loop
        // delivers it, and a later tick reports it and so releases the answer.
        if (paints.Count() > 0) {
            std::lock_guard<std::mutex> lock(mutex);
            sawPaint = true;
            repainted.notify_all();
        }
        form.update();
    });
    repaintAsker.start(20);
    // Returns when the click's handler is done. The timer can tick in the meantime only because
    // the fetch keeps handling events.
    QTest::mouseClick(form.Button_GetJoke_Random, Qt::LeftButton);
    repaintAsker.stop();

    EXPECT_GT(paints.Count(), 0);
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("随便笑笑\n"));
}

TEST_F(MainWindowTest, AJokeIsShownUpToAZeroByte) {
    LoopbackServer withZero([](const std::string&, auto& conn) {
        // The length is given because a string built from the literal alone would already end at
        // the zero byte, and the test would send just "ab".
        conn.Send(LoopbackServer::Response(200, std::string("ab\0cd", 5)));
    });
    proxy_.reset();
    proxy_.emplace(withZero.Url());
    TForm1& form = CreateAndStart();
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("ab"));
}

TEST_F(MainWindowTest, CopyPutsTheWholeEditedTextOnTheClipboard) {
    TForm1& form = CreateAndStart();
    // Typing goes in at the cursor, so it is moved to the end for the words to follow the joke.
    form.Memo1->moveCursor(QTextCursor::End);
    QTest::keyClicks(form.Memo1, QStringLiteral(" and more"));
    QTest::mouseClick(form.Button3, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("今天的笑话 and more"));
    // Copying leaves the whole text selected. The comparison works because the text is one line;
    // between lines, selectedText has paragraph separators instead of line feeds.
    EXPECT_EQ(form.Memo1->textCursor().selectedText(), form.Memo1->toPlainText());
}

TEST_F(MainWindowTest, PageButtonsOpenTheServicePages) {
    TForm1& form = CreateAndStart();
    QTest::mouseClick(form.Button4, Qt::LeftButton);
    QTest::mouseClick(form.Button_Update, Qt::LeftButton);
    // The clicks open their pages in this order. The "v" value is the product code followed
    // directly by the version: "jovelune" and "1.0.20140814".
    EXPECT_EQ(opened_, (QStringList{"http://" + ServiceWebHost +
                                        "/Index.asp?Action=Add&v=jovelune1.0.20140814",
                                    "http://" + ServiceWebHost + "/?v=jovelune1.0.20140814"}));
}

TEST_F(MainWindowTest, CloseButtonClosesTheWindow) {
    TForm1& form = CreateAndStart();
    form.show();
    int closed = 0;
    QObject::connect(&form, &TForm::Closed, [&closed] { ++closed; });
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(form.isVisible());
}

// Whatever the service answers, up to the 1 MiB a fetch keeps, the joke box is
// given at most kJokeBoxCharacters of it: a longer line with no place to break
// it took the toolkit minutes to lay out, and the window took no input meanwhile.
struct JokeBoxCase {
    const char* name;
    std::string answer;  // code page 936
    QString shown;
};

// GoogleTest calls this to describe a parameter; without it a failure could print up to a megabyte
// of answer.
void PrintTo(const JokeBoxCase& c, std::ostream* os) {
    *os << c.name;
}

// `count` characters of digits in a row, with no place to break a line.
std::string Digits(std::size_t count) {
    // One repeat more than count / 10 always gives enough digits to cut from: for 25, three
    // repeats make 30, cut to 25; for 0, one repeat is cut to nothing.
    std::string digits = testsupport::Repeat("1234567890", count / 10 + 1);
    digits.resize(count);
    return digits;
}

const auto kCap = static_cast<std::size_t>(kJokeBoxCharacters);

class JokeBoxTest : public MainWindowTest, public ::testing::WithParamInterface<JokeBoxCase> {};

TEST_P(JokeBoxTest, HoldsTheAnswerUpToItsCap) {
    // Empty during the start, so the daily joke leaves the box empty and the text checked at the
    // end can come only from the click.
    std::string answer;
    LoopbackServer service([&answer](const std::string&, auto& conn) {
        conn.Send(LoopbackServer::Response(200, answer));
    });
    proxy_.reset();
    proxy_.emplace(service.Url());
    TForm1& form = CreateAndStart();
    form.show();
    // Set between two requests, after the start has its answer and before the click sends the
    // next, so the handler does not read it while it changes.
    answer = GetParam().answer;
    QTest::mouseClick(form.Button_GetJoke_Random, Qt::LeftButton);
    EXPECT_EQ(form.Memo1->toPlainText(), GetParam().shown);
}

// The cap counts decoded characters, not bytes: the Chinese line has two bytes to a character yet
// shows kCap of them. CR and LF count as one each, though the box returns them as a single line
// feed. A short line is thus six bytes and four characters, and kCap / 4 lines are expected; a cap
// that is not a multiple of four would need another expected text.
INSTANTIATE_TEST_SUITE_P(
    Cases, JokeBoxTest,
    ::testing::Values(JokeBoxCase{"unbroken run at the cap", Digits(kCap),
                                  QString::fromStdString(Digits(kCap))},
                      JokeBoxCase{"unbroken run one past the cap", Digits(kCap + 1),
                                  QString::fromStdString(Digits(kCap))},
                      JokeBoxCase{"unbroken run of 1 MiB", Digits(kMaxBodyBytes),
                                  QString::fromStdString(Digits(kCap))},
                      // Four characters a line: the cap falls at the end of a line.
                      JokeBoxCase{"short lines of 1 MiB",
                                  testsupport::Repeat("\xD0\xA6\xBB\xB0\r\n", kMaxBodyBytes / 6),
                                  QString::fromStdString(testsupport::Repeat("笑话\n", kCap / 4))},
                      JokeBoxCase{"one line of Chinese of 1 MiB",
                                  testsupport::Repeat("\xD0\xA6", kMaxBodyBytes / 2),
                                  QString::fromStdString(testsupport::Repeat("笑", kCap))}),
    testsupport::RowName());

}  // namespace
