// A system without libcurl (the program loads it at run time): the daily
// joke's fetch fails as a request that gets no answer does, so the window
// starts with an empty joke and no message, and so does every later fetch.
#include "LoopbackServer.h"
#include "ScopedProxy.h"
#include "app/Unit1.h"
#include "platform/Dialogs.h"
#include "platform/WinInet.h"
#include "platform/linux/CurlLibrary.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

TEST(WithoutCurl, TheWindowStartsWithAnEmptyJokeAndNoMessage) {
    SetCurlSonameForTesting("libcurl-absent.so.4");
    InternetPrepare();
    LoopbackServer service(
        [](const std::string&, auto& conn) { conn.Send(LoopbackServer::Response(200, "joke")); });
    ScopedProxy proxy(service.Url());
    QStringList messages;
    SetMessageHookForTesting([&](const QString& text) { messages.push_back(text); });

    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->FormCreate(form.get());
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
    form->Memo1->setPlainText(QStringLiteral("typed"));
    form->Button_GetJoke_Random->click();
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());

    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
    EXPECT_TRUE(service.Requests().empty());
    form.reset();
    SetMessageHookForTesting({});
}

}  // namespace
