// The service over real HTTP: a ServerApp in this process on 127.0.0.1 port 0,
// spoken to through plain sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "FullDisk.h"
#include "GbkViaIconv.h"
#include "HttpTestClient.h"
#include "InProcessServer.h"
#include "PublishClient.h"
#include "Repeat.h"
#include "RowName.h"
#include "WaitFor.h"
#include "qr/qrjoke.h"
#include "server/store/sqlite_store.h"
#include "server/text/gbk.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;
using testsupport::FormEncode;
using testsupport::Get;
using testsupport::HttpReply;
using testsupport::Repeat;

// Runs the service inside the test process and talks to it through sockets, then checks the
// replies and, by opening the same database file with a second SqliteStore, what was really
// stored. Posting takes two steps: OpenForm fetches the page and picks out the token and cookie,
// and Post sends both back with the joke. Rate limits and the daily joke depend on the server's
// settable clock, so those tests move it instead of sleeping. The later tests write raw requests
// to check malformed input, connection reuse, timeouts and shutdown.
constexpr const char* kRandom = "/Soft_Joke_Random.asp?p=127.0.0.1:8790&t=120000";
constexpr const char* kDaily = "/Soft_Joke_New.asp?p=127.0.0.1:8790&t=000007";
constexpr const char* kPublish = "/Index.asp?Action=Add&v=jovelune1.0.20140814";

// The publish form as a browser holds it: the token and its cookie.
struct Form {
    std::string token;
    std::string cookie;
};

// Fetches the publish page and takes the token from its hidden field with a regular expression:
// 112 lowercase hex digits. Problems are recorded with EXPECT, so the caller goes on, with an
// empty Form if there was no reply.
Form OpenForm(uint16_t port) {
    auto reply = Get(port, kPublish);
    EXPECT_TRUE(reply && reply->status == 200);
    if (!reply) return {};
    std::smatch match;
    std::regex tokenField("name=\"csrf\" value=\"([0-9a-f]{112})\"");
    EXPECT_TRUE(std::regex_search(reply->body, match, tokenField));
    Form form{match[1], reply->Header("set-cookie")};
    // Keeps only name=value, as a browser sends it back; what follows the first semicolon are
    // attributes such as SameSite.
    form.cookie = form.cookie.substr(0, form.cookie.find(';'));
    EXPECT_EQ(form.cookie, "jokeserver_csrf=" + form.token);
    return form;
}

// Sends one joke with the token in the body and the cookie in its header; the server wants both.
// Each value is form-encoded because jokes hold line breaks and multi-byte characters.
// extraHeaders must be whole lines, each ending in CR LF.
std::optional<HttpReply> Post(uint16_t port, const Form& form, const std::string& joke,
                              const std::string& author = "", std::string_view extraHeaders = {}) {
    std::string body = "csrf=" + FormEncode(form.token) + "&joke=" + FormEncode(joke) +
                       "&author=" + FormEncode(author);
    return testsupport::PostForm(port, kPublish, body, form.cookie, extraHeaders);
}

TEST(JokeRoutes, AnswerTheJokeAsGbkBytes) {
    testsupport::TempDatabase database;
    database.CreateWithApproved({"你好\n世界"});
    testsupport::InProcessServer server({}, testsupport::LocalTime(2024, 3, 10, 12, 0, 0),
                                        database.Path());
    for (const char* target : {kRandom, kDaily}) {
        auto reply = Get(server.port, target);
        ASSERT_TRUE(reply) << target;
        EXPECT_EQ(reply->status, 200) << target;
        // The stored text is UTF-8 with a lone \n. On the wire 你好 is C4 E3 BA C3, the line break
        // becomes CR LF, and 世界 is CA C0 BD E7.
        EXPECT_EQ(reply->body, "\xC4\xE3\xBA\xC3\r\n\xCA\xC0\xBD\xE7") << target;
        EXPECT_EQ(reply->Header("content-type"), "text/plain; charset=GBK") << target;
        EXPECT_EQ(reply->Header("cache-control"), "no-store") << target;
        EXPECT_EQ(reply->Header("x-joke-id"), "1") << target;
        EXPECT_FALSE(reply->Header("date").empty()) << target;
    }
}

TEST(JokeRoutes, RandomServesEveryJokeOnceARoundWithItsOwnText) {
    testsupport::InProcessServer server;
    std::vector<StoredJoke> approved = SqliteStore(server.dbPath.string()).ApprovedJokes();
    ASSERT_GE(approved.size(), 60u) << "seeded on first start";
    std::map<std::string, std::string> expected;
    for (const StoredJoke& joke : approved) {
        // The expected bytes come from iconv, so a mistake in the service's own GBK encoder can't
        // hide by appearing on both sides.
        expected[std::to_string(joke.id)] = testsupport::GbkViaIconv(WithCrLf(joke.text));
    }
    // Keep-alive, as wrk and browsers do: all on one connection.
    testsupport::Connection connection(server.port);
    std::set<std::string> seen;
    // One request per approved joke makes exactly one round, so an id seen twice means another was
    // left out.
    for (size_t i = 0; i < approved.size(); ++i) {
        ASSERT_TRUE(connection.Send(std::string("GET ") + kRandom +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:8790\r\n\r\n"));
        auto reply = connection.Read();
        ASSERT_TRUE(reply && reply->status == 200) << i;
        std::string id = reply->Header("x-joke-id");
        EXPECT_TRUE(seen.insert(id).second) << "joke " << id << " repeated within a round";
        EXPECT_EQ(reply->body, expected[id]) << "joke " << id;
    }
    EXPECT_EQ(seen.size(), approved.size());
}

TEST(JokeRoutes, DailyJokeHoldsForTheDayAndChangesAtMidnight) {
    testsupport::InProcessServer server({}, testsupport::LocalTime(2024, 3, 10, 0, 0, 0));
    auto dailyId = [&] { return Get(server.port, kDaily)->Header("x-joke-id"); };
    std::string today = dailyId();
    ASSERT_FALSE(today.empty());

    // A joke approved during the day does not replace the one people already saw.
    {
        SqliteStore moderator(server.dbPath.string());
        NewJoke row{"今天刚通过的笑话", DuplicateKey("今天刚通过的笑话"), "", "", 0};
        int64_t id = moderator.AddPending(row);
        // The approval time is taken from the server's clock, not the machine's: an hour after
        // midnight on the simulated day.
        moderator.SetStatus(id, JokeStatus::Approved, UnixSeconds(server.clock.Now()) + 3600);
    }
    // Loads the new joke now, so the next check compares with a server that already knows it.
    server.app->Jokes().ReloadIfChangedElsewhere();
    server.clock.Set(testsupport::LocalTime(2024, 3, 10, 23, 59, 59));
    EXPECT_EQ(dailyId(), today);

    server.clock.Set(testsupport::LocalTime(2024, 3, 11, 0, 0, 0));
    std::string tomorrow = dailyId();
    // The first second of the new day already has another joke, and the check at 18:30 shows that
    // this one holds in turn.
    EXPECT_NE(tomorrow, today);
    server.clock.Set(testsupport::LocalTime(2024, 3, 11, 18, 30, 0));
    EXPECT_EQ(dailyId(), tomorrow);
}

TEST(JokeRoutes, ApprovalsFromAnotherProcessAreServedWithoutRestart) {
    testsupport::TempDatabase database;
    database.CreateWithApproved({"第一个"});
    ServerSettings settings;
    // Short, so that the server looks for changes by other processes well within the time WaitFor
    // allows.
    settings.refreshInterval = 20ms;
    testsupport::InProcessServer server(settings, testsupport::LocalTime(2024, 3, 10, 12, 0, 0),
                                        database.Path());
    int64_t id = 0;
    {
        SqliteStore moderator(server.dbPath.string());
        id = moderator.AddPending({"第二个", "第二个", "", "", 0});
        moderator.SetStatus(id, JokeStatus::Approved, 0);
    }
    // Two jokes are approved by now and a request may get the old one, so it asks until the new id
    // turns up.
    EXPECT_TRUE(testsupport::WaitFor([&] {
        auto reply = Get(server.port, kRandom);
        return reply && reply->Header("x-joke-id") == std::to_string(id);
    }));
}

TEST(JokeRoutes, NoApprovedJokesIsAServiceUnavailableText) {
    testsupport::TempDatabase database;
    {
        SqliteStore store(database.Path().string());
        // The database must hold a joke, even a rejected one: a server that starts on an empty
        // database seeds it, and then there would be something to serve. This row is the first, so
        // its id is 1.
        store.SeedIfEmpty({{"唯一", "唯一", "", "", 0}});
        store.SetStatus(1, JokeStatus::Rejected, 0);
    }
    testsupport::InProcessServer server({}, testsupport::LocalTime(2024, 3, 10, 12, 0, 0),
                                        database.Path());
    auto reply = Get(server.port, kRandom);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->Header("content-type"), "text/plain; charset=GBK");
}

TEST(PublishPage, FormCarriesATokenAndEscapesTheVersion) {
    testsupport::InProcessServer server;
    // The version decodes to "><script>, which would end an attribute and open a tag if the page
    // wrote it unescaped.
    auto reply = Get(server.port, "/Index.asp?Action=Add&v=%22%3E%3Cscript%3E");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->Header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(reply->body.find("发布笑话"), std::string::npos);
    EXPECT_NE(reply->body.find("<form method=\"post\""), std::string::npos);
    // A Chinese character takes two bytes in GBK, so 1065 bytes hold 532 of them with one byte
    // over.
    EXPECT_NE(reply->body.find("笑话（最多 1065 字节，约 532 个汉字）"), std::string::npos);
    EXPECT_EQ(reply->body.find("<script>"), std::string::npos);
    EXPECT_NE(reply->Header("set-cookie").find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(Get(server.port, "/Index.asp?Action=Delete")->status, 404);
}

TEST(PublishPage, AcceptedJokeIsStoredAsPendingBeforeTheThankYou) {
    testsupport::InProcessServer server;
    Form form = OpenForm(server.port);
    auto reply = Post(server.port, form, "  新笑话：<b>粗体</b>\r\n第二行  \r\n", "小王");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find("谢谢"), std::string::npos);
    auto pending = SqliteStore(server.dbPath.string()).PendingJokes();
    ASSERT_EQ(pending.size(), 1u);
    // Outer white space is trimmed and CR LF becomes \n. The markup is stored as typed, not
    // escaped.
    EXPECT_EQ(pending[0].text, "新笑话：<b>粗体</b>\n第二行");
    EXPECT_EQ(pending[0].author, "小王");
    EXPECT_EQ(server.app->Jokes().ApprovedCount(),
              SqliteStore(server.dbPath.string()).ApprovedJokes().size())
        << "pending jokes are not served";
}

TEST(PublishPage, FormContentTypeIsMatchedWithoutRegardToCase) {
    testsupport::InProcessServer server;
    Form form = OpenForm(server.port);
    // The author field is left out altogether, which is accepted like an empty one.
    std::string body = "csrf=" + FormEncode(form.token) + "&joke=" + FormEncode("大小写不同的表单");
    auto reply = testsupport::Exchange(
        server.port, std::string("POST ") + kPublish +
                         " HTTP/1.1\r\nHost: localhost:8790\r\nCookie: " + form.cookie +
                         "\r\nContent-Type: Application/X-WWW-Form-URLEncoded; Charset=UTF-8"
                         "\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
}

// `message` is a piece of text the refused page must contain, and `status` tells apart jokes that
// are unfit (422) from those already there (409).
struct RefusalCase {
    const char* name;
    std::string joke;
    int status;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class PublishRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(PublishRefusalTest, RefusesAndKeepsWhatWasTyped) {
    const RefusalCase& c = GetParam();
    testsupport::InProcessServer server;
    Form form = OpenForm(server.port);
    // This joke gives the duplicate row something to collide with. It is also the one pending joke
    // counted at the end, so a refused joke that was stored would make two.
    ASSERT_EQ(Post(server.port, form, "已经有的笑话")->status, 200);
    auto reply = Post(server.port, form, c.joke, "<署名>");
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_NE(reply->body.find(c.message), std::string::npos) << c.name << ": " << reply->body;
    // The author comes back in the form field with its angle brackets escaped.
    EXPECT_NE(reply->body.find("value=\"&lt;署名&gt;\""), std::string::npos) << c.name;
    // Sixty bytes are enough to recognize the text. The cut may fall inside a character, which
    // does no harm because the search compares bytes.
    std::string typed = c.joke.substr(0, 60);
    EXPECT_NE(reply->body.find(typed), std::string::npos) << c.name << ": typed text lost";
    // The refused page holds a fresh form that works.
    EXPECT_FALSE(reply->Header("set-cookie").empty()) << c.name;
    EXPECT_EQ(SqliteStore(server.dbPath.string()).PendingJokes().size(), 1u) << c.name;
}

// Where the limits lie: 533 characters make 1066 GBK bytes, one too many. The QR row has 526
// characters (1052 bytes), 密码 (4) and nine ASCII characters, exactly 1065, so only the size of the
// code can refuse it. The duplicate row differs from the stored joke by a space, which does not
// make it new.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishRefusalTest,
    testing::Values(RefusalCase{"empty", " \r\n ", 422, "笑话不可为空"},
                    RefusalCase{"too_long", Repeat("长", 533), 422,
                                "笑话太长了：最多 1065 字节（约 532 个汉字）"},
                    // Within the byte limit, but the digits make its QR code version 24.
                    RefusalCase{"qr_code_too_large", Repeat("哈", 526) + "密码123456abc", 422,
                                "生成的二维码无法用手机扫描"},
                    RefusalCase{"duplicate", "已经有的 笑话", 409, "已经有人发布过了"},
                    RefusalCase{"not_gbk", "表情\xF0\x9F\x98\x80", 422,
                                "字符“\xF0\x9F\x98\x80”（U+1F600）无法用 GBK 表示"},
                    RefusalCase{"hangul", "한국 笑话", 422, "字符“한”（U+D55C）无法用 GBK 表示"},
                    // 10,000 marks in decreasing class, percent-encoded a 60 KiB form:
                    // refused for its length before the marks are put in order.
                    RefusalCase{"marks_in_decreasing_class",
                                "a" + Repeat("\u0301", 2500) + Repeat("\u0316", 2500) +
                                    Repeat("\u0327", 2500) + Repeat("\u0334", 2500),
                                422, "笑话太长了：最多 1065 字节（约 532 个汉字）"}),
    testsupport::RowName());

TEST(PublishPage, JokeOfExactly1065GbkBytesIsAccepted) {
    testsupport::InProcessServer server;
    // 532 characters of two bytes and one ASCII letter: 1064 + 1 = 1065, the most that is allowed.
    auto reply = Post(server.port, OpenForm(server.port), Repeat("长", 532) + "a");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

// The longest plain joke makes a version-23 code under the signature line of
// "localhost:8790". A program built for a longer web host draws a longer line
// and a larger code: the service told that host (--program-web-host) refuses
// what that program could not draw, and no other build setting changes that.
TEST(PublishPage, JokesAreSizedWithTheSignatureOfTheProgramServed) {
    const std::string joke = Repeat("长", 532) + "a";
    const struct {
        const char* programWebHost;
        int status;
    } cases[] = {{"localhost:8790", 200}, {"www.jokes.example.com", 422}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.programWebHost);
        ServerSettings settings;
        settings.programWebHost = c.programWebHost;
        testsupport::InProcessServer server(settings);
        auto reply = Post(server.port, OpenForm(server.port), joke);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        const std::string signature = std::string("Brevlin ") + c.programWebHost;
        // Asks the QR library for its own verdict on the same bytes and signature. The service
        // must accept exactly when the library says the code can be scanned, so the statuses in
        // the table are tied to that rule.
        EXPECT_EQ(reply->status == 200,
                  qrcode::CodeScansFromScreen(qrcode::JokeCodeText(*EncodeGbk(joke), signature)));
    }
}

TEST(PublishPage, PostWithoutAValidTokenIsRefused) {
    testsupport::InProcessServer server;
    Form form = OpenForm(server.port);
    Form noCookie{form.token, ""};
    // Token and cookie agree with each other here, so a server that only compared the two would
    // let this through.
    Form forged{"0123456789abcdef0123456789abcdef",
                "jokeserver_csrf=0123456789abcdef0123456789abcdef"};
    // Both halves were issued by this server, but for different forms, so they do not belong
    // together.
    Form otherCookie{form.token, OpenForm(server.port).cookie};
    for (const Form& bad : {noCookie, forged, otherCookie}) {
        auto reply = Post(server.port, bad, "偷偷发的笑话");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 403) << bad.cookie;
        // Even a post refused for its token gets the typed joke back in the page.
        EXPECT_NE(reply->body.find("偷偷发的笑话"), std::string::npos);
    }
    EXPECT_TRUE(SqliteStore(server.dbPath.string()).PendingJokes().empty());
}

TEST(PublishPage, TooManyPostsFromOneAddressGet429WithRetryAfter) {
    ServerSettings settings;
    // Two posts in any 600 seconds. The server's clock moves only when the test advances it, so
    // the times below are exact.
    settings.postLimit = {2, 600s};
    testsupport::InProcessServer server(settings);
    Form form = OpenForm(server.port);
    EXPECT_EQ(Post(server.port, form, "第一")->status, 200);
    server.clock.Advance(100s);
    EXPECT_EQ(Post(server.port, form, "第二")->status, 200);
    auto limited = Post(server.port, form, "第三");
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    // The first post was at 0 s and it is now 100 s, so that post leaves the window in 600 - 100 =
    // 500 seconds.
    EXPECT_EQ(limited->Header("retry-after"), "500");
    EXPECT_NE(limited->body.find("第三"), std::string::npos);
    // At 600 s exactly the first post no longer counts, so a client that waits as long as
    // Retry-After says is let in.
    server.clock.Advance(500s);
    EXPECT_EQ(Post(server.port, form, "第三")->status, 200);
}

TEST(PublishPage, PostsWithoutAValidTokenDoNotCountAgainstTheLimit) {
    ServerSettings settings;
    settings.postLimit = {1, 600s};
    testsupport::InProcessServer server(settings);
    Form form = OpenForm(server.port);
    // As long as a real token and matched by its cookie, so it is refused for its content, not its
    // length.
    Form forged{std::string(112, '0'), "jokeserver_csrf=" + std::string(112, '0')};
    // With a limit of one, a single forged post that counted would turn the valid post below into
    // a 429.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Post(server.port, forged, "没有令牌")->status, 403);
    EXPECT_EQ(Post(server.port, form, "有令牌的笑话")->status, 200);
    EXPECT_EQ(Post(server.port, form, "再来一个")->status, 429);
}

TEST(PublishPage, AFormFromOneInstancePostsThroughAnotherWithTheSameKey) {
    testsupport::TempDir shared;
    ServerSettings settings;
    // The test puts no file there. Both servers are given the same path, so the second has to take
    // up the key that the first one left. The directory is declared before the servers and so
    // outlives them.
    settings.secretFile = (shared.Path() / "form.key").string();
    testsupport::InProcessServer first(settings);
    testsupport::InProcessServer second(settings);
    // Has no key file in common with the others, so it can't recognize their tokens.
    testsupport::InProcessServer otherKey;
    Form form = OpenForm(first.port);
    EXPECT_EQ(Post(second.port, form, "跨实例的笑话")->status, 200);
    EXPECT_EQ(Post(otherKey.port, form, "别的钥匙")->status, 403);
}

// A post limit of one, posts from two clients behind 127.0.0.1; a trusted
// proxy's X-Forwarded-For separates them, anyone else's is ignored.
class ForwardedForTest : public testing::TestWithParam<bool> {};

TEST_P(ForwardedForTest, CountsTheForwardedClientOnlyFromATrustedProxy) {
    bool trusted = GetParam();
    ServerSettings settings;
    settings.postLimit = {1, 600s};
    if (trusted) settings.trustedProxies = {"127.0.0.1"};
    testsupport::InProcessServer server(settings);
    Form form = OpenForm(server.port);
    std::string alice = "X-Forwarded-For: 1.1.1.1, 203.0.113.5\r\n";
    std::string aliceSpoofing = "X-Forwarded-For: 9.9.9.9\r\nX-Forwarded-For: 203.0.113.5\r\n";
    std::string bob = "X-Forwarded-For: 198.51.100.7\r\n";
    EXPECT_EQ(Post(server.port, form, "甲的笑话", "", alice)->status, 200);
    EXPECT_EQ(Post(server.port, form, "甲又来了", "", aliceSpoofing)->status, 429);
    EXPECT_EQ(Post(server.port, form, "乙的笑话", "", bob)->status, trusted ? 200 : 429);
}

INSTANTIATE_TEST_SUITE_P(Peers, ForwardedForTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "trusted" : "untrusted"; });

TEST(PublishPage, FullDiskIsLoggedAndAnswered503WithRetryAfter) {
    testsupport::FullDisk disk;
    testsupport::InProcessServer server;
    // The form is fetched while there is still space, so only the post meets the full disk.
    Form form = OpenForm(server.port);
    disk.SetFull(true);
    testing::internal::CaptureStderr();
    auto reply = Post(server.port, form, "磁盘满了的笑话");
    // Capturing ends and the disk is freed before the first ASSERT, which returns from the test
    // when it fails and would leave both as they are.
    std::string log = testing::internal::GetCapturedStderr();
    disk.SetFull(false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->Header("retry-after"), "60");
    EXPECT_NE(reply->body.find("磁盘满了的笑话"), std::string::npos) << "what was typed is kept";
    // One failed post writes one line, not one per layer it passes through.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("full"), std::string::npos) << log;
    // The same joke gets 200 and not the 409 of a duplicate, so the failed post left nothing
    // behind.
    EXPECT_EQ(Post(server.port, form, "磁盘满了的笑话")->status, 200) << "space again";
}

// The API's publish on a full disk: 503 as problem details, and ask again in
// a minute (an administrator has to free space); then it stores again.
TEST(ApiPublish, FullDiskAnswers503WithRetryAfter60) {
    testsupport::FullDisk disk;
    testsupport::InProcessServer server;
    // Fetches a fresh token for each call and posts the joke as JSON. The text is pasted in
    // without escaping, so it must hold no quotes, backslashes or line breaks.
    auto post = [&](const std::string& text) {
        auto tokenReply = Get(server.port, "/api/v1/publish-token");
        std::smatch token;
        // Copied to a named string because the match keeps iterators into the text it searched and
        // is read again below.
        std::string body = tokenReply ? tokenReply->body : "";
        EXPECT_TRUE(std::regex_search(body, token, std::regex("\"token\":\"([^\"]+)\""))) << body;
        std::string json = "{\"text\":\"" + text + "\",\"token\":\"" + token[1].str() + "\"}";
        return testsupport::Exchange(server.port,
                                     "POST /api/v1/jokes HTTP/1.1\r\nHost: localhost\r\n"
                                     "Content-Type: application/json\r\nContent-Length: " +
                                         std::to_string(json.size()) + "\r\n\r\n" + json);
    };
    disk.SetFull(true);
    testing::internal::CaptureStderr();
    auto reply = post("磁盘满了的笑话");
    std::string log = testing::internal::GetCapturedStderr();
    disk.SetFull(false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->Header("retry-after"), "60");
    EXPECT_EQ(reply->Header("content-type"), "application/problem+json");
    EXPECT_NE(reply->body.find("\"status\":503"), std::string::npos) << reply->body;
    EXPECT_NE(log.find("full"), std::string::npos) << log;
    auto again = post("磁盘满了的笑话");
    ASSERT_TRUE(again);
    // The API answers 202 where the HTML form answers 200. A row left over from the failed attempt
    // would make this a duplicate.
    EXPECT_EQ(again->status, 202) << "space again: " << again->body;
}

TEST(PublishPage, InvisibleCharactersDoNotMakeANewJoke) {
    testsupport::InProcessServer server;
    Form form = OpenForm(server.port);
    EXPECT_EQ(Post(server.port, form, "看不见的字符")->status, 200);
    // The same joke with a zero-width space, a right-to-left override and a byte order mark put
    // in. They are ignored in the comparison, hence 409.
    auto copy = Post(server.port, form, "看\xE2\x80\x8B不见的\xE2\x80\xAE字符\xEF\xBB\xBF");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->status, 409);
}

TEST(PublishPage, ConcurrentPostsAreAllStored) {
    ServerSettings settings;
    settings.postLimit = {1000, 600s};
    settings.threads = 2;
    testsupport::InProcessServer server(settings);
    // All threads post with this one form: a token can be used more than once.
    Form form = OpenForm(server.port);
    constexpr int kClients = 8;
    constexpr int kPostsEach = 10;
    std::vector<std::thread> clients;
    std::atomic<int> acknowledged{0};
    for (int client = 0; client < kClients; ++client) {
        // The client number is captured by value because the loop goes on changing it while the
        // threads run. Everything else is shared by reference and lives until they are joined.
        clients.emplace_back([&, client] {
            for (int post = 0; post < kPostsEach; ++post) {
                auto reply =
                    Post(server.port, form,
                         "并发笑话 " + std::to_string(client) + "-" + std::to_string(post));
                if (reply && reply->status == 200) ++acknowledged;
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(acknowledged.load(), kClients * kPostsEach);
    auto pending = SqliteStore(server.dbPath.string()).PendingJokes();
    // Counting distinct texts catches a joke stored twice in place of another, which a plain row
    // count would not show.
    std::set<std::string> texts;
    for (const StoredJoke& joke : pending) texts.insert(joke.text);
    EXPECT_EQ(texts.size(), static_cast<size_t>(kClients * kPostsEach));
}

TEST(UpdatePage, TellsWhetherTheCallerIsCurrent) {
    ServerSettings settings;
    settings.update.latestVersion = "1.0.20150101";
    // The ampersand has to reach the page as &amp; inside the link, and the notes below carry
    // angle brackets for the same reason.
    settings.update.downloadUrl = "http://downloads.example/quillomat.zip?a=1&b=2";
    settings.update.releaseNotes = "修正 <错误>";
    testsupport::InProcessServer server(settings);
    struct Case {
        const char* target;
        // The state is read from the page's class attribute, so the wording can change without
        // breaking the test. A version that can't be recognized is "unknown", as is none at all.
        const char* state;
    } cases[] = {{"/?v=jovelune1.0.20140814", "outdated"},
                 {"/?v=jovelune1.0.20150101", "current"},
                 {"/?v=other", "unknown"},
                 {"/", "unknown"},
                 {"http://localhost:8790/?v=jovelune1.0.20150101", "current"}};
    for (const Case& c : cases) {
        auto reply = Get(server.port, c.target);
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->status, 200) << c.target;
        EXPECT_NE(reply->body.find(std::string("class=\"") + c.state + "\""), std::string::npos)
            << c.target;
        EXPECT_NE(reply->body.find("1.0.20150101"), std::string::npos) << c.target;
        EXPECT_NE(reply->body.find("href=\"http://downloads.example/quillomat.zip?a=1&amp;b=2\""),
                  std::string::npos)
            << c.target;
        EXPECT_NE(reply->body.find("修正 &lt;错误&gt;"), std::string::npos) << c.target;
    }
}

struct MalformedCase {
    const char* name;
    std::string request;
    int status;
};

// Prints just the name; without it GoogleTest would show the object as raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class MalformedRequestTest : public testing::TestWithParam<MalformedCase> {
protected:
    // One server for the whole table: each case also checks that it still answers.
    static void SetUpTestSuite() { server_ = std::make_unique<testsupport::InProcessServer>(); }
    // Stops the server after the last row instead of leaving it to the destruction of statics at
    // exit.
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<testsupport::InProcessServer> server_;
};

// The class only declares this static member; it needs one definition outside to link.
std::unique_ptr<testsupport::InProcessServer> MalformedRequestTest::server_;

TEST_P(MalformedRequestTest, GetsAClearStatusAndTheServerGoesOn) {
    const MalformedCase& c = GetParam();
    auto reply = testsupport::Exchange(server_->port, c.request);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
    // Comes on a connection of its own, so it shows that the server as a whole is still working,
    // whatever became of the first connection.
    auto next = Get(server_->port, kRandom);
    ASSERT_TRUE(next) << c.name;
    EXPECT_EQ(next->status, 200) << c.name;
}

// Ends its own line, so a further "\r\n" after it closes the header section.
const std::string kHost = "Host: localhost:8790\r\n";

// Some rows differ in one detail only: HTTP/1.0 may leave out Host, HTTP/1.1 may not. Too much
// before the body, in the request line or in one header, gives 431, and too large a body gives
// 413. The chunk size "zz" is not hexadecimal. The bad escape is a complete request of 8 bytes, so
// its 400 comes from reading the form and not from the framing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRequestTest,
    testing::Values(
        MalformedCase{
            "absolute_form_target",
            "GET http://127.0.0.1:8790/Soft_Joke_Random.asp?p=a&t=1 HTTP/1.1\r\n" + kHost + "\r\n",
            200},
        MalformedCase{"http_1_0_without_host", "GET / HTTP/1.0\r\n\r\n", 200},
        MalformedCase{"unknown_path", "GET /nothing.asp HTTP/1.1\r\n" + kHost + "\r\n", 404},
        MalformedCase{"garbage", "HELLO THERE\r\n\r\n", 400},
        MalformedCase{"missing_host", "GET / HTTP/1.1\r\n\r\n", 400},
        MalformedCase{"asterisk_target", "GET * HTTP/1.1\r\n" + kHost + "\r\n", 400},
        MalformedCase{"authority_target", "GET localhost:8790 HTTP/1.1\r\n" + kHost + "\r\n", 400},
        MalformedCase{"unsupported_version", "GET / HTTP/2.0\r\n" + kHost + "\r\n", 400},
        MalformedCase{
            "bad_content_length",
            "POST /Index.asp?Action=Add HTTP/1.1\r\n" + kHost + "Content-Length: x\r\n\r\n", 400},
        MalformedCase{"bad_chunk",
                      "POST /Index.asp?Action=Add HTTP/1.1\r\n" + kHost +
                          "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
                      400},
        MalformedCase{"long_request_line",
                      "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + kHost + "\r\n", 431},
        MalformedCase{
            "long_header",
            "GET / HTTP/1.1\r\n" + kHost + "X-Big: " + std::string(9000, 'b') + "\r\n\r\n", 431},
        MalformedCase{"large_body",
                      "POST /Index.asp?Action=Add HTTP/1.1\r\n" + kHost +
                          "Content-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: 100000\r\n\r\n" +
                          std::string(100000, 'j'),
                      413},
        MalformedCase{"method_not_allowed",
                      "DELETE /Soft_Joke_Random.asp HTTP/1.1\r\n" + kHost + "\r\n", 405},
        MalformedCase{"post_not_a_form",
                      "POST /Index.asp?Action=Add HTTP/1.1\r\n" + kHost +
                          "Content-Type: text/plain\r\nContent-Length: 4\r\n\r\njoke",
                      415},
        MalformedCase{"post_bad_escape",
                      "POST /Index.asp?Action=Add HTTP/1.1\r\n" + kHost +
                          "Content-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: 8\r\n\r\njoke=%zz",
                      400}),
    testsupport::RowName());

TEST(Connections, KeepAlivePipelinedRequestsAnswerInOrder) {
    testsupport::InProcessServer server;
    testsupport::Connection connection(server.port);
    std::string get = std::string("GET ") + kDaily + " HTTP/1.1\r\n" + kHost + "\r\n";
    // All three requests go out in one write. The 404 in the middle makes the order of the answers
    // visible.
    ASSERT_TRUE(connection.Send(get + "GET /nothing HTTP/1.1\r\n" + kHost + "\r\n" + get));
    EXPECT_EQ(connection.Read()->status, 200);
    EXPECT_EQ(connection.Read()->status, 404);
    EXPECT_EQ(connection.Read()->status, 200);
}

TEST(Connections, HeadAnswersHeadersOnly) {
    testsupport::InProcessServer server;
    testsupport::Connection connection(server.port);
    ASSERT_TRUE(connection.Send(std::string("HEAD ") + kDaily + " HTTP/1.1\r\n" + kHost + "\r\n" +
                                "GET /nothing HTTP/1.1\r\n" + kHost + "\r\n"));
    // The argument tells the reader to expect no body. Without it, it would wait for the bytes
    // that Content-Length announces.
    auto head = connection.Read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_NE(head->Header("content-length"), "0");
    // Had the HEAD answer sent a body, its bytes would stand where this status line is expected.
    EXPECT_EQ(connection.Read()->status, 404) << "the HEAD answer carried no body";
}

TEST(Connections, Http10WithoutKeepAliveIsClosedAfterTheAnswer) {
    testsupport::InProcessServer server;
    testsupport::Connection connection(server.port);
    ASSERT_TRUE(connection.Send(std::string("GET ") + kDaily + " HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(connection.Read()->status, 200);
    EXPECT_TRUE(connection.WaitForClose(5s));
}

TEST(Connections, ExpectContinueGetsTheBodyRead) {
    testsupport::InProcessServer server;
    Form form = OpenForm(server.port);
    std::string body = "csrf=" + form.token + "&joke=" + FormEncode("等一等再发");
    testsupport::Connection connection(server.port);
    // Only the headers are sent here. The body follows after the interim 100, so a server that
    // waited for it silently would never get it.
    ASSERT_TRUE(connection.Send("POST " + std::string(kPublish) + " HTTP/1.1\r\n" + kHost +
                                "Cookie: " + form.cookie +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                "Expect: 100-continue\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n"));
    // An interim answer has headers but no body.
    auto interim = connection.Read(true);
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(connection.Send(body));
    EXPECT_EQ(connection.Read()->status, 200);
}

TEST(Connections, StuckClientsDoNotBlockOthersAndTimeOut) {
    ServerSettings settings;
    // With a single thread, a server that blocked on either stuck client could not answer the
    // request below at all.
    settings.threads = 1;
    settings.limits.headerTimeout = 300ms;
    testsupport::InProcessServer server(settings);
    testsupport::Connection idle(server.port);
    testsupport::Connection halfway(server.port);
    ASSERT_TRUE(halfway.Send("GET /Soft_Joke_Ran"));
    auto reply = Get(server.port, kRandom);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // A connection that has sent nothing is just closed when its time is up; the half-sent request
    // gets a 408 first.
    EXPECT_TRUE(idle.WaitForClose(5s));
    auto timedOut = halfway.Read();
    ASSERT_TRUE(timedOut) << "a started request that stalls gets an answer";
    EXPECT_EQ(timedOut->status, 408);
    EXPECT_TRUE(halfway.WaitForClose(5s));
}

TEST(Connections, AtTheLimitARequestStillBeingSentGivesItsSlotUpWithALineOnStderr) {
    ServerSettings settings;
    settings.limits.maxConnections = 1;
    testsupport::InProcessServer server(settings);
    const std::string get = std::string("GET ") + kDaily + " HTTP/1.1\r\n" + kHost + "\r\n";
    // Served once, so surely holding the slot, then stalled in its next request.
    testsupport::Connection stalled(server.port);
    // One whole request and a second without its last CR LF, so the headers of the second never
    // end.
    ASSERT_TRUE(stalled.Send(get + get.substr(0, get.size() - 2)));
    // Waiting for the first answer makes sure the connection was admitted before the next one
    // arrives.
    ASSERT_TRUE(stalled.Read());

    testing::internal::CaptureStderr();
    testsupport::Connection second(server.port);
    ASSERT_TRUE(second.Send(get));
    auto reply = second.Read();
    auto refusal = stalled.Read(false, 5s);
    const bool closed = stalled.WaitForClose(5s);
    // Taken before the first ASSERT, so that a failure does not leave stderr captured, and after
    // the close, so that the line has had time to be written.
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply) << "the new connection is served";
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(closed);
    // The program shows this as the joke: a sentence its user can read.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 503);
    EXPECT_EQ(refusal->Header("content-type"), "text/plain; charset=GBK");
    // Compared as GBK bytes made by iconv, since the reader of this text expects the encoding
    // jokes come in.
    EXPECT_EQ(refusal->body, testsupport::GbkViaIconv("笑话服务暂时不可用，请稍后再试。"));
    EXPECT_THAT(log, testing::HasSubstr("connection limit (1)"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST(Connections, StopWithOpenConnectionsReturns) {
    // Held by pointer so that the test can destroy the server while its client is still connected.
    auto server = std::make_unique<testsupport::InProcessServer>();
    testsupport::Connection open(server->port);
    ASSERT_TRUE(open.Send(std::string("GET ") + kRandom + " HTTP/1.1\r\n" + kHost + "\r\n"));
    // Once the answer is read the connection sits idle between requests, with nothing left that
    // would end it by itself.
    ASSERT_TRUE(open.Read());
    server.reset();  // stops while the keep-alive connection is still open
    EXPECT_TRUE(open.WaitForClose(5s));
}

}  // namespace
}  // namespace jokeserver
