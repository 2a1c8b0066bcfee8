#include "LoopbackServer.h"
#include "QStringPrinter.h"
#include "QrEdgeJokes.h"
#include "QrHelpers.h"
#include "RowName.h"
#include "ScopedProxy.h"
#include "app/Unit1.h"
#include "platform/Dialogs.h"
#include "platform/Image.h"
#include "qr/qrcode.h"
#include "service/GetUrlCodes.h"
#include "service/ServiceSettings.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::DrawnPicture;
using testsupport::ScanQrCodes;

class QrPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetMessageHookForTesting([this](const QString& text) { messages_ << text; });
        form_ = std::make_unique<TForm1>();
    }
    void TearDown() override { SetMessageHookForTesting({}); }

    // Types `joke` into the joke box and presses "生成二维码".
    void MakeCode(const QString& joke) {
        form_->Memo1->setPlainText(joke);
        QTest::mouseClick(form_->Button5, Qt::LeftButton);
    }
    qrcode::TQRCodeGraphic* Shown() {
        return dynamic_cast<qrcode::TQRCodeGraphic*>(form_->Image1->Graphic());
    }

    std::unique_ptr<TForm1> form_;
    QStringList messages_;
};

const std::string kSignature = "Brevlin " + ServiceWebHost.toStdString();

TEST_F(QrPageTest, EncodesTheJokeAndTheSignatureLine) {
    const struct {
        const char* name;
        QString joke;
        std::string bytes;
    } cases[] = {
        {"three letters", "abc", "abc\r\n" + kSignature + "\r\n"},
        {"ends with a line break", "abc\n", "abc\r\n\r\n" + kSignature + "\r\n"},
        {"several lines", "a\nb", "a\r\nb\r\n" + kSignature + "\r\n"},
        {"chinese in code page 936", "你好", "\xC4\xE3\xBA\xC3\r\n" + kSignature + "\r\n"},
        {"outside the code page", "a한😀", "a??\r\n" + kSignature + "\r\n"},
        {"gbk pairs with lower-case trail bytes", "笑歌",
         "\xD0\xA6\xB8\xE8\r\n" + kSignature + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeCode(c.joke);
        ASSERT_NE(Shown(), nullptr);
        EXPECT_EQ(Shown()->Text(), c.bytes);
        // The picture on screen scans to exactly those bytes.
        EXPECT_EQ(ScanQrCodes(DrawnPicture(*Shown())), std::vector<std::string>{c.bytes});
        EXPECT_EQ(ScanQrCodes(form_->Image1->grab().toImage()), std::vector<std::string>{c.bytes});
    }
    EXPECT_TRUE(messages_.isEmpty());
    EXPECT_TRUE(form_->Memo2->isHidden());
}

TEST_F(QrPageTest, EncodesTheUsersEdits) {
    MakeCode(QStringLiteral("from the service"));
    form_->Memo1->moveCursor(QTextCursor::End);
    QTest::keyClicks(form_->Memo1, QStringLiteral(" and me"));
    QTest::mouseClick(form_->Button5, Qt::LeftButton);
    EXPECT_EQ(Shown()->Text(), "from the service and me\r\n" + kSignature + "\r\n");
}

TEST_F(QrPageTest, SameJokeTwiceGivesTheSamePicture) {
    MakeCode(QStringLiteral("same joke"));
    const QImage first = DrawnPicture(*Shown());
    MakeCode(QStringLiteral("same joke"));
    EXPECT_EQ(DrawnPicture(*Shown()), first);
    EXPECT_EQ(first.width(), (29 + 8) * 3);  // version 3: 3-pixel modules, 4-module quiet zone
}

// Emptying the box takes the old joke's code away with it; the button then says
// that there is nothing to encode.
TEST_F(QrPageTest, EmptyJokeIsRefusedAndNoCodeIsLeft) {
    MakeCode(QStringLiteral("gone with the text"));
    ASSERT_NE(Shown(), nullptr);
    MakeCode(QString());
    EXPECT_EQ(messages_, QStringList{QStringLiteral("笑话不可为空")});
    EXPECT_EQ(form_->Image1->Graphic(), nullptr);
}

// A code that no longer matches the joke on screen would let a phone scan a
// different joke: whatever changes the text clears the picture.
TEST_F(QrPageTest, AnyChangeOfTheJokeClearsTheCode) {
    LoopbackServer service([](const std::string&, auto& conn) {
        conn.Send(LoopbackServer::Response(200, "another joke"));
    });
    ScopedProxy proxy(service.Url());
    const struct {
        const char* name;
        void (*change)(TForm1&);
    } cases[] = {
        {"another joke fetched",
         [](TForm1& f) { QTest::mouseClick(f.Button_GetJoke_Random, Qt::LeftButton); }},
        {"the daily joke fetched", [](TForm1& f) { f.Button_GetJoke_New->click(); }},
        {"a letter typed",
         [](TForm1& f) {
             f.Memo1->moveCursor(QTextCursor::End);
             QTest::keyClicks(f.Memo1, QStringLiteral("!"));
         }},
        {"a letter deleted",
         [](TForm1& f) {
             f.Memo1->moveCursor(QTextCursor::End);
             QTest::keyClick(f.Memo1, Qt::Key_Backspace);
         }},
        {"the text emptied",
         [](TForm1& f) {
             f.Memo1->selectAll();
             QTest::keyClick(f.Memo1, Qt::Key_Delete);
         }},
        {"text pasted", [](TForm1& f) { f.Memo1->insertPlainText(QStringLiteral("pasted")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeCode(QStringLiteral("the first joke"));
        ASSERT_NE(Shown(), nullptr);
        c.change(*form_);
        EXPECT_NE(form_->Memo1->toPlainText(), QStringLiteral("the first joke"));
        EXPECT_EQ(form_->Image1->Graphic(), nullptr);
        EXPECT_EQ(ScanQrCodes(form_->Image1->grab().toImage()), std::vector<std::string>{});
    }
    // Selecting or copying the joke leaves its code alone.
    MakeCode(QStringLiteral("the first joke"));
    QTest::mouseClick(form_->Button3, Qt::LeftButton);
    EXPECT_NE(Shown(), nullptr);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(QrPageTest, JokeTooLongClearsThePictureAndSaysSo) {
    MakeCode(QStringLiteral("a short one first"));
    ASSERT_NE(Shown(), nullptr);
    // 1500 Chinese characters are 3000 bytes: more than a version-40 code holds.
    MakeCode(QString(1500, QChar(u'笑')));
    EXPECT_EQ(form_->Image1->Graphic(), nullptr);
    EXPECT_EQ(messages_, QStringList{QStringLiteral("笑话太长，无法生成二维码")});
}

// Whatever is in the box, typed, pasted or fetched, gets a code only when the
// service would accept it as a joke: a code past version 23 gets one screen
// pixel a module, which a camera misses, so the page refuses it as too long.
class QrPageEdgeTest : public QrPageTest,
                       public ::testing::WithParamInterface<testsupport::QrEdgeJoke> {};

TEST_P(QrPageEdgeTest, DrawsExactlyTheCodesUpToVersion23) {
    const testsupport::QrEdgeJoke& c = GetParam();
    if (kSignature != testsupport::kQrEdgeSignature) {
        GTEST_SKIP() << "the rows are measured with the signature of the default web host";
    }
    MakeCode(QStringLiteral("a short one first"));
    ASSERT_NE(Shown(), nullptr);
    MakeCode(QString::fromStdString(c.joke));
    if (c.version <= 23) {
        ASSERT_NE(Shown(), nullptr) << c.name;
        EXPECT_EQ(Shown()->Width(), (17 + 4 * c.version + 8) * 3) << c.name;
        EXPECT_TRUE(messages_.isEmpty()) << c.name;
    } else {
        EXPECT_EQ(form_->Image1->Graphic(), nullptr) << c.name;
        EXPECT_EQ(messages_, QStringList{QStringLiteral("笑话太长，无法生成二维码")}) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QrPageEdgeTest, ::testing::ValuesIn(testsupport::QrEdgeJokes()),
                         testsupport::RowName());

// The most a fetch returns, 1 MiB, is refused like any joke too long.
TEST_F(QrPageTest, AJokeOfOneMebibyteIsRefused) {
    MakeCode(QStringLiteral("a short one first"));
    QString line(40, QChar(u'笑'));
    line += QLatin1Char('\n');
    QString huge;
    while (static_cast<std::size_t>(huge.size()) < kMaxBodyBytes / 2) huge += line;
    MakeCode(huge);
    EXPECT_EQ(form_->Image1->Graphic(), nullptr);
    EXPECT_EQ(messages_, QStringList{QStringLiteral("笑话太长，无法生成二维码")});
}

}  // namespace
