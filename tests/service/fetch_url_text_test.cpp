#include "LoopbackServer.h"
#include "QStringPrinter.h"
#include "RowName.h"
#include "ScopedProxy.h"
#include "platform/AnsiCodePage.h"
#include "platform/WinInet.h"
#include "platform/WinInetTesting.h"
#include "service/GetUrlCodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

QString Fetch(const std::string& url, QString text = QString()) {
    FetchUrlText(QString::fromStdString(url), text);
    return text;
}

struct CannedCase {
    const char* name;
    std::string answer;  // raw bytes the server sends
    QString expected;
};

void PrintTo(const CannedCase& c, std::ostream* os) {
    *os << c.name;
}

class FetchCanned : public ::testing::TestWithParam<CannedCase> {};

TEST_P(FetchCanned, ReturnsTheDecodedBody) {
    const CannedCase& c = GetParam();
    LoopbackServer server([&](const std::string&, auto& conn) { conn.Send(c.answer); });
    EXPECT_EQ(Fetch(server.Url("/joke"), QStringLiteral("old")), c.expected) << c.name;
}

const std::string kGbk = "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7";  // 你好，世界

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchCanned,
    ::testing::Values(
        CannedCase{"gbk", LoopbackServer::Response(200, kGbk), QStringLiteral("你好，世界")},
        CannedCase{"utf8_read_as_gbk", LoopbackServer::Response(200, "\xE4\xBD\xA0\xE5\xA5\xBD"),
                   QStringLiteral("浣犲ソ")},
        CannedCase{"error_status_body", LoopbackServer::Response(500, "Server Error"),
                   QStringLiteral("Server Error")},
        CannedCase{"not_found_body", LoopbackServer::Response(404, "<h1>404</h1>"),
                   QStringLiteral("<h1>404</h1>")},
        CannedCase{"empty_body", LoopbackServer::Response(200, ""), QString()},
        CannedCase{"line_breaks_kept", LoopbackServer::Response(200, " a\r\nb\n\n "),
                   QStringLiteral(" a\r\nb\n\n ")},
        // A body cut off before its announced length: what arrived is returned.
        CannedCase{"break_off_mid_body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kGbk,
                   QStringLiteral("你好，世界")},
        CannedCase{"chunked",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                   "chunked\r\n\r\n4\r\n\xC4\xE3\xBA\xC3\r\n0\r\n\r\n",
                   QStringLiteral("你好")},
        CannedCase{"body_until_close", "HTTP/1.0 200 OK\r\n\r\nuntil close",
                   QStringLiteral("until close")}),
    testsupport::RowName());

TEST(FetchUrlText, LargeBodyArrivesWholeAndInOrder) {
    std::string body;
    for (int i = 0; body.size() < 300 * 1024; ++i) body += std::to_string(i) + ",";
    LoopbackServer server([&](const std::string&, auto& conn) {
        // Several writes, so the client sees many chunks.
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        conn.Send(head);
        for (std::size_t at = 0; at < body.size(); at += 10000) conn.Send(body.substr(at, 10000));
    });
    EXPECT_EQ(Fetch(server.Url()), QString::fromStdString(body));
}

TEST(FetchUrlText, UnopenableAddressLeavesTextUntouched) {
    const RefusingPort nothingListens;
    const std::string refused = "http://127.0.0.1:" + std::to_string(nothingListens.Port());
    EXPECT_EQ(Fetch(refused + "/x", QStringLiteral("keep")), QStringLiteral("keep"));
    EXPECT_EQ(Fetch("not an address", QStringLiteral("keep")), QStringLiteral("keep"));
    EXPECT_EQ(Fetch("ftp://127.0.0.1/x", QStringLiteral("keep")), QStringLiteral("keep"));
    EXPECT_EQ(Fetch("http://nonexistent.invalid/x", QStringLiteral("keep")),
              QStringLiteral("keep"));
    // A server that closes without answering.
    LoopbackServer mute([](const std::string&, auto&) {});
#ifdef _WIN32
    // Wine's WinInet takes the closed connection for an answer without a
    // body; either way the caller's empty text stays empty.
    const QString mutely = Fetch(mute.Url(), QStringLiteral("keep"));
    EXPECT_TRUE(mutely == QStringLiteral("keep") || mutely.isEmpty()) << mutely.toStdString();
#else
    EXPECT_EQ(Fetch(mute.Url(), QStringLiteral("keep")), QStringLiteral("keep"));
#endif
}

TEST(FetchUrlText, FollowsRedirects) {
    LoopbackServer target(
        [](const std::string&, auto& conn) { conn.Send(LoopbackServer::Response(200, "final")); });
    LoopbackServer first([&](const std::string&, auto& conn) {
        conn.Send(
            LoopbackServer::Response(302, "moved", "Location: " + target.Url("/end") + "\r\n"));
    });
    EXPECT_EQ(Fetch(first.Url("/start")), QStringLiteral("final"));
    ASSERT_EQ(target.Requests().size(), 1u);
    EXPECT_EQ(target.Requests()[0].rfind("GET /end HTTP/1.1\r\n", 0), 0u);
}

TEST(FetchUrlText, SendsAPlainGetWithTheAgentOnly) {
    LoopbackServer server(
        [](const std::string&, auto& conn) { conn.Send(LoopbackServer::Response(200, "ok")); });
    ScopedProxy noProxy("");
    Fetch(server.Url("/Soft_Joke_Random.asp?p=a&t=000007"));
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
#ifdef _WIN32
    // WinInet's own order of the same three headers, and the no-cache that
    // the fetch asks for: a joke comes from the service, not a cache on the way.
    const std::string headers =
        "Accept: */*\r\n" + host + "User-Agent: Internet Explorer 6.0\r\nPragma: no-cache\r\n";
#else
    const std::string headers = host + "User-Agent: Internet Explorer 6.0\r\nAccept: */*\r\n";
#endif
    EXPECT_EQ(server.Requests()[0],
              "GET /Soft_Joke_Random.asp?p=a&t=000007 HTTP/1.1\r\n" + headers + "\r\n");
}

TEST(FetchUrlText, GoesThroughTheSystemsProxy) {
    LoopbackServer proxy([](const std::string&, auto& conn) {
        conn.Send(LoopbackServer::Response(200, "via proxy"));
    });
    ScopedProxy system(proxy.Url());
    EXPECT_EQ(Fetch("http://jokes.example.com/Soft_Joke_New.asp?p=example.com&t=120000"),
              QStringLiteral("via proxy"));
    ASSERT_EQ(proxy.Requests().size(), 1u);
#ifdef _WIN32
    // WinInet names the port in the address and sends no proxy header; the
    // proxy is asked for an answer from the service, not from its cache.
    const std::string expected =
        "GET http://jokes.example.com:80/Soft_Joke_New.asp?p=example.com&t=120000 HTTP/1.1\r\n"
        "Accept: */*\r\n"
        "Host: jokes.example.com\r\n"
        "User-Agent: Internet Explorer 6.0\r\n"
        "Pragma: no-cache\r\n\r\n";
#else
    const std::string expected =
        "GET http://jokes.example.com/Soft_Joke_New.asp?p=example.com&t=120000 HTTP/1.1\r\n"
        "Host: jokes.example.com\r\n"
        "User-Agent: Internet Explorer 6.0\r\n"
        "Accept: */*\r\n"
        "Proxy-Connection: Keep-Alive\r\n\r\n";
#endif
    EXPECT_EQ(proxy.Requests()[0], expected);
}

TEST(FetchUrlText, ARequestGetsTenSecondsAsAWhole) {
    EXPECT_EQ(kInternetTransferTimeoutSeconds, 10);
    EXPECT_EQ(InternetOverallLimitForTesting(), std::chrono::seconds(10));
}

// A server that sends a byte every 100 ms never trips the time limit without
// data; the fetch as a whole ends at the overall limit with what arrived.
TEST(FetchUrlText, ATricklingAnswerEndsAtTheOverallLimitWithTheBytesSoFar) {
    const auto limit = std::chrono::milliseconds(1500);
    ScopedOverallLimit shorter(limit);
    const std::string body(120, 'x');
    LoopbackServer server([&](const std::string&, auto& conn) {
        if (!conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 120\r\n\r\n")) return;
        for (char byte : body) {
            if (!conn.Send(std::string(1, byte))) return;
            if (conn.WaitForClientToClose(std::chrono::milliseconds(100))) return;  // gave up
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const QString text = Fetch(server.Url(), QStringLiteral("old"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
    // What arrived, and not the whole body: 12 s of it would be.
    EXPECT_GE(text.size(), 1);
    EXPECT_LT(text.size(), 120);
    EXPECT_EQ(text, QString(text.size(), QLatin1Char('x')));
}

TEST(FetchUrlText, StopsAtOneMebibyte) {
    EXPECT_EQ(kMaxBodyBytes, 1024u * 1024u);
    // GBK text ("笑" is D0 A6), a little over the limit.
    std::string body;
    body.reserve(kMaxBodyBytes + 70000);
    while (body.size() < kMaxBodyBytes + 65536) body += "\xD0\xA6";
    LoopbackServer server(
        [&](const std::string&, auto& conn) { conn.Send(LoopbackServer::Response(200, body)); });
    const QString text = Fetch(server.Url());
    ASSERT_EQ(static_cast<std::size_t>(text.size()), kMaxBodyBytes / 2);
    EXPECT_EQ(text, ansicodepage::ToUnicode(std::string_view(body).substr(0, kMaxBodyBytes)));

    // Exactly at the limit the whole body is returned.
    body.resize(kMaxBodyBytes);
    EXPECT_EQ(Fetch(server.Url()).size(), static_cast<qsizetype>(kMaxBodyBytes / 2));
}

// The limit falls where it falls in the bytes; the text ends at the last whole
// character before it, never in a replacement character for half of one.
TEST(FetchUrlText, CutsAtOneMebibyteOnACharacterBoundary) {
    const std::string xiao = "\xD0\xA6";  // 笑
    const struct {
        const char* name;
        std::string head;  // then 笑 up to the limit and past it
        qsizetype characters;
    } cases[] = {
        {"one letter first: the limit splits a character", "a", kMaxBodyBytes / 2},
        {"the euro sign (one byte) first", "\x80", kMaxBodyBytes / 2},
        {"two letters first: the limit falls between characters", "ab", kMaxBodyBytes / 2 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = c.head;
        body.reserve(kMaxBodyBytes + 70000);
        while (body.size() < kMaxBodyBytes + 1) body += xiao;
        LoopbackServer server([&](const std::string&, auto& conn) {
            conn.Send(LoopbackServer::Response(200, body));
        });
        const QString text = Fetch(server.Url());
        EXPECT_EQ(text.size(), c.characters);
        EXPECT_EQ(text.right(2), QStringLiteral("笑笑"));
        EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
    }
}

}  // namespace
