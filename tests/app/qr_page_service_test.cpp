// The joke service's QR code pictures against the program's QR page: a joke
// typed into the page and the same joke as the service stores it give the same
// bytes and the same modules, and the service draws no code the page refuses.
#include "QrEdgeJokes.h"
#include "QrHelpers.h"
#include "Repeat.h"
#include "app/Unit1.h"
#include "platform/Dialogs.h"
#include "platform/Image.h"
#include "qr/qrcode.h"
#include "qr/qrsignature.h"
#include "server/qrimages/joke_qr_modules.h"
#include "server/qrimages/qr_png.h"
#include "server/text/gbk.h"
#include "server/text/joke_text.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::DrawnPicture;
using testsupport::IsBlack;

struct PageCase {
    const char* name;
    QString joke;  // as stored: LF line breaks
};

void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.name;
}

class QrPageAndService : public ::testing::TestWithParam<PageCase> {
protected:
    void SetUp() override {
        SetMessageHookForTesting([this](const QString& text) { messages_ << text; });
        form_ = std::make_unique<TForm1>();
    }
    void TearDown() override { SetMessageHookForTesting({}); }

    std::unique_ptr<TForm1> form_;
    QStringList messages_;
};

// The modules of the picture as the page draws it, read at each module's centre.
jokeserver::QrModules DrawnModules(qrcode::TQRCodeGraphic& picture) {
    const QImage drawn = DrawnPicture(picture);
    jokeserver::QrModules modules;
    modules.width = drawn.width() / picture.BlockSize() - 2 * picture.Margin();
    for (int y = 0; y < modules.width; ++y) {
        for (int x = 0; x < modules.width; ++x) {
            const int px = (x + picture.Margin()) * picture.BlockSize() + picture.BlockSize() / 2;
            const int py = (y + picture.Margin()) * picture.BlockSize() + picture.BlockSize() / 2;
            modules.dark.push_back(IsBlack(drawn, px, py) ? 1 : 0);
        }
    }
    return modules;
}

TEST_P(QrPageAndService, DrawTheSameCode) {
    const QString& joke = GetParam().joke;
    form_->Memo1->setPlainText(joke);
    QTest::mouseClick(form_->Button5, Qt::LeftButton);
    auto* shown = dynamic_cast<qrcode::TQRCodeGraphic*>(form_->Image1->Graphic());

    // The service's GBK answer body, as the joke routes serve it.
    const std::optional<std::string> gbk =
        jokeserver::EncodeGbk(jokeserver::WithCrLf(joke.toStdString()));
    ASSERT_TRUE(gbk);
    const std::optional<jokeserver::QrModules> served =
        jokeserver::JokeQrModules(*gbk, qrcode::QrSignatureWebHost);
    if (shown == nullptr) {
        EXPECT_EQ(messages_, QStringList{QStringLiteral("笑话太长，无法生成二维码")});
        EXPECT_FALSE(served) << "the service draws a code the program refuses";
        return;
    }
    ASSERT_TRUE(served) << "the service refuses a code the program draws";
    EXPECT_EQ(served->width, DrawnModules(*shown).width);
    EXPECT_EQ(served->dark, DrawnModules(*shown).dark);
    // And the service's PNG is that code too (qrimages' own test reads it back).
    EXPECT_FALSE(jokeserver::QrPng(*served).empty());
}

std::vector<PageCase> Cases() {
    std::vector<PageCase> cases = {
        {"one character", QStringLiteral("猫")},
        {"lines", QStringLiteral("老师：你为什么迟到？\n学生：因为路上有个牌子写着“学校，慢行”。")},
        {"markup", QStringLiteral("<script>alert('&amp;')</script>")},
        {"digits and capitals", QStringLiteral("密码是 123456，不是 ABCDEF。")},
    };
    // The edge of the largest code, where the encoder's segments decide.
    for (const testsupport::QrEdgeJoke& edge : testsupport::QrEdgeJokes()) {
        cases.push_back({edge.name, QString::fromStdString(edge.joke)});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Jokes, QrPageAndService, ::testing::ValuesIn(Cases()),
                         [](const auto& info) {
                             std::string name;
                             for (char c : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
