// The QR code as a phone's camera sees it: a screenshot of the real window on
// an X server, read with zbar. Runs once per scale factor (QT_SCALE_FACTOR).
#include "LoopbackServer.h"
#include "app/Unit1.h"
#include "platform/AnsiCodePage.h"
#include "platform/Dialogs.h"
#include "platform/Image.h"
#include "qr/qrcode.h"
#include "qr_test_support.h"
#include "server/text/joke_text.h"
#include "service/ServiceSettings.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The longest joke (bytes in code page 936, line breaks as CR LF) that the joke
// service accepts.
constexpr int kLongestJoke = static_cast<int>(jokeserver::kMaxJokeGbkBytes);

// A joke of exactly `bytes` bytes in code page 936: Chinese characters and
// punctuation in an order that does not repeat (a repeated pattern makes codes
// that scan more easily than real jokes do), the same for the same length.
QString JokeOfBytes(int bytes) {
    static const QString pool = QStringLiteral(
        "从前有座山山里有座庙庙里有个老和尚在给小和尚讲故事讲的什么呢今天天气很好我们去公园"
        "玩吧，。！？：；、");
    std::uint32_t state = static_cast<std::uint32_t>(bytes) * 2654435761u + 1;
    QString joke;
    while (joke.size() * 2 < bytes - 1) {
        state = state * 1664525u + 1013904223u;
        joke += pool[static_cast<qsizetype>((state >> 16) % pool.size())];
    }
    if (joke.size() * 2 < bytes) joke += QLatin1Char('a');
    return joke;
}

std::string CodeBytes(const QString& joke) {
    return (AnsiCodePage::FromUnicode(joke) + "\r\nBrevlin " + ServiceWebHost.toUtf8() + "\r\n")
        .toStdString();
}

class QrOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("http_proxy", "http://127.0.0.1:9", 1);  // nothing listens: empty joke
        SetMessageHookForTesting([](const QString&) {});  // "too long": no box to close
        form_ = std::make_unique<TForm1>();
        form_->FormCreate(form_.get());
        form_->PageControl1->setCurrentWidget(form_->TabSheet3);
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

    // Puts `joke` into the window, presses "生成二维码" and returns the screen's
    // pixels under the picture box (device pixels).
    QImage ShowCode(const QString& joke) {
        form_->Memo1->setPlainText(joke);
        QTest::mouseClick(form_->Button5, Qt::LeftButton);
        form_->repaint();
        QScreen* screen = form_->screen();
        const qreal ratio = form_->devicePixelRatioF();
        const QImage shot = screen->grabWindow(0).toImage();
        const QRect box(form_->Image1->mapToGlobal(QPoint(0, 0)) * ratio,
                        form_->Image1->size() * ratio);
        return shot.copy(box).convertToFormat(QImage::Format_RGB32);
    }
    // The window's pixels on the screen.
    QImage WindowShot() {
        const qreal ratio = form_->devicePixelRatioF();
        const QImage shot = form_->screen()->grabWindow(0).toImage();
        return shot.copy(QRect(form_->geometry().topLeft() * ratio, form_->size() * ratio));
    }
    bool Scans(const QString& joke) {
        ShowCode(joke);
        return ScanQrCodes(WindowShot()) == std::vector<std::string>{CodeBytes(joke)};
    }
    qrcode::TQRCodeGraphic* Shown() {
        return dynamic_cast<qrcode::TQRCodeGraphic*>(form_->Image1->Graphic());
    }

    void TearDown() override { SetMessageHookForTesting({}); }

    std::unique_ptr<TForm1> form_;
};

bool IsDark(QRgb pixel) {
    return qGray(pixel) < 128;
}

// The code is drawn square, centred on white, every module the same whole number
// of screen pixels: the largest that lets the code and its quiet zone fit the box.
TEST_F(QrOnScreen, ModulesAreWholeScreenPixelsCentredOnWhite) {
    for (const int bytes : {3, 500, kLongestJoke, 2900}) {
        SCOPED_TRACE(bytes);
        const QImage box = ShowCode(JokeOfBytes(bytes));
        ASSERT_NE(Shown(), nullptr);
        const QImage picture = DrawnPicture(*Shown());  // 3 pixels per module
        const int quiet = Shown()->Margin();
        const int block = Shown()->BlockSize();
        const int modules = picture.width() / block - 2 * quiet;
        const int pixels = std::min(box.width(), box.height()) / (modules + 2 * quiet);
        ASSERT_GE(pixels, 1);

        // The dark pixels' bounds are the symbol's, centred in the box.
        QRect dark;
        for (int y = 0; y < box.height(); ++y) {
            for (int x = 0; x < box.width(); ++x) {
                if (IsDark(box.pixel(x, y))) dark |= QRect(x, y, 1, 1);
            }
        }
        ASSERT_EQ(dark.width(), modules * pixels);
        ASSERT_EQ(dark.height(), modules * pixels);
        EXPECT_LE(std::abs(dark.left() - (box.width() - 1 - dark.right())), 1);
        EXPECT_LE(std::abs(dark.top() - (box.height() - 1 - dark.bottom())), 1);

        // Every screen pixel of a module shows that module; all else is white.
        int wrong = 0;
        for (int y = 0; y < box.height(); ++y) {
            for (int x = 0; x < box.width(); ++x) {
                bool expected = false;
                if (dark.contains(x, y)) {
                    const int mx = (x - dark.left()) / pixels + quiet;
                    const int my = (y - dark.top()) / pixels + quiet;
                    expected = IsBlack(picture, mx * block + block / 2, my * block + block / 2);
                }
                if (IsDark(box.pixel(x, y)) != expected ||
                    (!expected && box.pixel(x, y) != qRgb(255, 255, 255))) {
                    ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Every joke the service hands out scans from the screen, signature line included.
TEST_F(QrOnScreen, JokesUpToTheLongestAllowedScan) {
    for (const int bytes : {1, 100, 300, 500, 700, 900, 1000, kLongestJoke - 1, kLongestJoke}) {
        EXPECT_TRUE(Scans(JokeOfBytes(bytes))) << bytes << " bytes";
    }
}

// After "换一个" the QR page must not show the previous joke's code: a phone
// would scan a different joke from the one in the window.
TEST_F(QrOnScreen, AnotherJokeTakesTheOldCodeOffTheScreen) {
    LoopbackServer service([](const std::string&, auto& conn) {
        conn.Send(LoopbackServer::Response(200, "\xC1\xED\xD2\xBB\xB8\xF6"));  // 另一个
    });
    ::setenv("http_proxy", service.Url().c_str(), 1);
    const QString first = QStringLiteral("第一个笑话");
    ASSERT_TRUE(Scans(first));

    form_->PageControl1->setCurrentWidget(form_->TabSheet1);
    QTest::mouseClick(form_->Button_GetJoke_Random, Qt::LeftButton);
    ASSERT_EQ(form_->Memo1->toPlainText(), QStringLiteral("另一个"));
    form_->PageControl1->setCurrentWidget(form_->TabSheet3);
    form_->repaint();
    EXPECT_EQ(ScanQrCodes(WindowShot()), std::vector<std::string>{});

    // "生成二维码" again shows the joke now in the window.
    EXPECT_TRUE(Scans(QStringLiteral("另一个")));
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
}

// Measures which joke lengths scan: QR_SWEEP="FROM:TO:STEP" (bytes), one line per
// length and a summary. Run by bench/app/run-qr-screen-sweep.sh.
TEST_F(QrOnScreen, DISABLED_Sweep) {
    int from = 1, to = 2927, step = 10;
    if (const char* sweep = std::getenv("QR_SWEEP")) {
        std::sscanf(sweep, "%d:%d:%d", &from, &to, &step);
    }
    const qreal ratio = form_->devicePixelRatioF();
    const double boxSide = std::min(form_->Image1->width(), form_->Image1->height()) * ratio;
    int allUpTo = 0;
    bool gap = false;
    std::vector<int> failed;
    for (int bytes = from; bytes <= to; bytes += step) {
        const QString joke = JokeOfBytes(bytes);
        const bool scans = Scans(joke);
        const int side = Shown() ? Shown()->Width() / 3 : 0;  // modules, quiet zone included
        const int version = side ? (side - 8 - 17) / 4 : 0;
        std::printf("scale %.0f  joke %4d B  code %4zu B  version %2d  box %5.2f px/module  %s\n",
                    ratio, bytes, CodeBytes(joke).size(), version, side ? boxSide / side : 0.0,
                    scans ? "scans" : "NO");
        if (scans && !gap) allUpTo = bytes;
        if (!scans) {
            gap = true;
            failed.push_back(bytes);
        }
    }
    std::printf("scale %.0f: every joke up to %d bytes scanned; %zu of the lengths tried failed\n",
                ratio, allUpTo, failed.size());
}

}  // namespace
