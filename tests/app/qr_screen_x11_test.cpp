// The QR code as a phone's camera sees it: a screenshot of the real window on
// an X server, read with zbar, as it is and resampled the way a camera blurs
// it. Runs once per scale factor (QT_SCALE_FACTOR).
#include "LoopbackServer.h"
#include "QStringPrinter.h"
#include "QrEdgeJokes.h"
#include "QrHelpers.h"
#include "app/Unit1.h"
#include "platform/AnsiCodePage.h"
#include "platform/Dialogs.h"
#include "platform/Image.h"
#include "qr/qrcode.h"
#include "server/publish/submission_service.h"
#include "server/text/joke_text.h"
#include "service/ServiceSettings.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::DrawnPicture;
using testsupport::IsBlack;
using testsupport::ScanQrCodes;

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
    return (ansicodepage::FromUnicode(joke) + "\r\nBrevlin " + ServiceWebHost.toUtf8() + "\r\n")
        .toStdString();
}

// ImageMagick's convert, or empty when it is not installed.
QString ImageMagickConvert() {
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty()) return {};
    QProcess version;
    version.start(convert, {QStringLiteral("-version")});
    if (!version.waitForFinished(60'000)) return {};
    return version.readAllStandardOutput().startsWith("Version: ImageMagick") ? convert : QString();
}

// Screenshots as a phone's camera makes them: resampled to 137% with a triangle
// filter, so that module edges fall between pixels and blur. All in one run of
// ImageMagick (its start costs more than a resample); uncompressed files (PNG's
// compression cost more than the resampling). Empty when ImageMagick fails.
std::vector<QImage> CameraLike(const std::vector<QImage>& shots) {
    static const QString convert = ImageMagickConvert();
    QTemporaryDir dir;
    if (convert.isEmpty()) return {};
    QStringList args;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        args << dir.filePath(QStringLiteral("shot-%1.ppm").arg(i));
        if (!shots[i].save(args.back())) return {};
    }
    args << QStringLiteral("-filter") << QStringLiteral("Triangle") << QStringLiteral("-resize")
         << QStringLiteral("137%") << dir.filePath(QStringLiteral("camera-%d.ppm"));
    QProcess resample;
    resample.start(convert, args);
    if (!resample.waitForFinished(60'000) || resample.exitCode() != 0) return {};
    std::vector<QImage> cameras;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        cameras.emplace_back(dir.filePath(QStringLiteral("camera-%1.ppm").arg(i)));
        if (cameras.back().isNull()) return {};
    }
    return cameras;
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
        return ScreenPixels(QRect(form_->Image1->mapToGlobal(QPoint(0, 0)), form_->Image1->size()))
            .convertToFormat(QImage::Format_RGB32);
    }
    // The window's pixels on the screen.
    QImage WindowShot() { return ScreenPixels(QRect(form_->geometry().topLeft(), form_->size())); }
    // The screen's device pixels in `area` (device-independent pixels, as the
    // window's geometry): only those, not the whole screen at every look.
    QImage ScreenPixels(const QRect& area) {
        return form_->screen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .toImage();
    }
    bool Scans(const QString& joke) {
        ShowCode(joke);
        return ScanQrCodes(WindowShot()) == std::vector<std::string>{CodeBytes(joke)};
    }
    // The part of the window a camera aims at: the picture box and the window
    // around it (a quarter of the box's size on each side, as far as the window
    // goes). Resampling the whole window cost seconds at scale 2.
    QImage AroundPicture() {
        const QRect box(form_->Image1->mapTo(form_.get(), QPoint(0, 0)), form_->Image1->size());
        const QRect aim =
            box.adjusted(-box.width() / 4, -box.height() / 4, box.width() / 4, box.height() / 4) &
            form_->rect();
        return ScreenPixels(QRect(form_->mapToGlobal(aim.topLeft()), aim.size()));
    }
    // Whether the code on screen scans from a camera-like resample of the window.
    bool ScansResampled(const QString& joke) {
        const std::vector<QImage> camera = CameraLike({AroundPicture()});
        EXPECT_EQ(camera.size(), 1u) << "ImageMagick could not resample the screenshot";
        return !camera.empty() &&
               ScanQrCodes(camera[0]) == std::vector<std::string>{CodeBytes(joke)};
    }
    qrcode::TQRCodeGraphic* Shown() {
        return dynamic_cast<qrcode::TQRCodeGraphic*>(form_->Image1->Graphic());
    }
    // Screen pixels per module of the code shown in `box`: the width of its dark
    // pixels over the symbol's modules (the outer columns of a symbol hold the
    // finder patterns, so the dark pixels span all of it).
    int ScreenPixelsPerModule(const QImage& box) {
        if (Shown() == nullptr) return 0;
        const int modules = Shown()->Width() / Shown()->BlockSize() - 2 * Shown()->Margin();
        int left = box.width(), right = -1;
        for (int y = 0; y < box.height(); ++y) {
            for (int x = 0; x < box.width(); ++x) {
                if (qGray(box.pixel(x, y)) < 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        return right < left ? 0 : (right - left + 1) / modules;
    }

    void TearDown() override { SetMessageHookForTesting({}); }

    std::unique_ptr<TForm1> form_;
};

bool IsDark(QRgb pixel) {
    return qGray(pixel) < 128;
}

// The code is drawn square, centred on white, every module the same whole number
// of screen pixels: the largest that lets the code and its quiet zone fit the box.
// (Codes past version 23, which would get one pixel, the page refuses.)
TEST_F(QrOnScreen, ModulesAreWholeScreenPixelsCentredOnWhite) {
    for (const int bytes : {3, 500, kLongestJoke}) {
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

// A joke the service accepts gets at least two screen pixels a module (times the
// scale factor) and scans; near the byte limit, runs of digits or capitals push
// some codes to version 24, which gets one pixel, and those the service refuses.
TEST_F(QrOnScreen, EdgeJokesAreRefusedByTheServiceOrDrawnAtTwoPixelsAModule) {
    const qreal ratio = form_->devicePixelRatioF();
    for (const testsupport::QrEdgeJoke& c : testsupport::QrEdgeJokes()) {
        const jokeserver::SubmitOutcome outcome = jokeserver::CheckJoke(c.joke, "");
        if (outcome != jokeserver::SubmitOutcome::Accepted) {
            EXPECT_EQ(outcome, jokeserver::SubmitOutcome::TooLongForQrCode) << c.name;
            continue;
        }
        const QString joke = QString::fromStdString(c.joke);
        const QImage box = ShowCode(joke);
        EXPECT_GE(ScreenPixelsPerModule(box), 2 * ratio) << c.name;
        EXPECT_EQ(ScanQrCodes(WindowShot()), std::vector<std::string>{CodeBytes(joke)}) << c.name;
    }
}

// A camera does not see screen pixels one to one. Every joke the service
// accepts still scans after a resample that blurs module edges (one pixel a
// module does not: 0 of 12 version-24 codes did).
TEST_F(QrOnScreen, AcceptedJokesScanFromACameraLikeResample) {
    if (ImageMagickConvert().isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    std::vector<std::pair<std::string, QString>> jokes;
    for (const int bytes : {1, 300, 700, 1000, kLongestJoke - 1, kLongestJoke}) {
        jokes.emplace_back(std::to_string(bytes) + " bytes", JokeOfBytes(bytes));
    }
    for (const testsupport::QrEdgeJoke& c : testsupport::QrEdgeJokes()) {
        if (jokeserver::CheckJoke(c.joke, "") == jokeserver::SubmitOutcome::Accepted) {
            jokes.emplace_back(c.name, QString::fromStdString(c.joke));
        }
    }
    std::vector<QImage> shots;
    for (const auto& [name, joke] : jokes) {
        ShowCode(joke);
        shots.push_back(AroundPicture());
    }
    const std::vector<QImage> cameras = CameraLike(shots);
    ASSERT_EQ(cameras.size(), jokes.size()) << "ImageMagick could not resample the screenshots";
    for (std::size_t i = 0; i < jokes.size(); ++i) {
        EXPECT_EQ(ScanQrCodes(cameras[i]), std::vector<std::string>{CodeBytes(jokes[i].second)})
            << jokes[i].first;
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
    const bool resample = !ImageMagickConvert().isEmpty();
    int allUpTo = 0, resampledUpTo = 0;
    bool gap = false, resampledGap = false;
    std::vector<int> failed, resampledFailed;
    for (int bytes = from; bytes <= to; bytes += step) {
        const QString joke = JokeOfBytes(bytes);
        const bool scans = Scans(joke);
        const bool resampledScans = resample && ScansResampled(joke);
        const int side = Shown() ? Shown()->Width() / 3 : 0;  // modules, quiet zone included
        const int version = side ? (side - 8 - 17) / 4 : 0;
        std::printf(
            "scale %.0f  joke %4d B  code %4zu B  version %2d  box %5.2f px/module  %-5s"
            "  resampled %s\n",
            ratio, bytes, CodeBytes(joke).size(), version, side ? boxSide / side : 0.0,
            scans ? "scans" : "NO",
            !resample        ? "not tried"
            : resampledScans ? "scans"
                             : "NO");
        if (scans && !gap) allUpTo = bytes;
        if (!scans) {
            gap = true;
            failed.push_back(bytes);
        }
        if (resampledScans && !resampledGap) resampledUpTo = bytes;
        if (!resampledScans) {
            resampledGap = true;
            resampledFailed.push_back(bytes);
        }
    }
    std::printf("scale %.0f: every joke up to %d bytes scanned; %zu of the lengths tried failed\n",
                ratio, allUpTo, failed.size());
    if (resample) {
        std::printf(
            "scale %.0f resampled: every joke up to %d bytes scanned; %zu of the lengths "
            "tried failed\n",
            ratio, resampledUpTo, resampledFailed.size());
    } else {
        std::printf("scale %.0f resampled: not tried, ImageMagick's convert is not installed\n",
                    ratio);
    }
}

}  // namespace
