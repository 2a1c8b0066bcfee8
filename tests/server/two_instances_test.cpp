// Two real jokeserver instances on one PostgreSQL database behind a real nginx
// on loopback: a form from one posts through the other, one post limit, the
// same joke of the day, moderation seen by both, and one instance killed under
// wrk load.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "ChildProcess.h"
#include "HttpTestClient.h"
#include "JokeserverProcess.h"
#include "NginxProxy.h"
#include "PostgresTestServer.h"
#include "PublishClient.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "server/admin/password_hash.h"
#include "server/store/open_store.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kRandom = "/Soft_Joke_Random.asp?p=x&t=1";
constexpr const char* kDaily = "/Soft_Joke_New.asp?p=x&t=1";

constexpr unsigned kPostLimit = 3;

std::filesystem::path FindProgram(std::initializer_list<const char*> candidates) {
    for (const char* candidate : candidates) {
        if (access(candidate, X_OK) == 0) return candidate;
    }
    return {};
}

// The client address a request claims; nginx appends the peer (itself trusted).
std::string ForwardedFor(const std::string& client) {
    return "X-Forwarded-For: " + client + "\r\n";
}

// The number after `label` in wrk's report, 0 when the line is missing.
int64_t WrkFigure(const std::string& report, const std::string& label) {
    std::smatch match;
    if (!std::regex_search(report, match, std::regex(label + " *(\\d+)"))) return 0;
    return std::stoll(match[1]);
}

class TwoInstances : public testing::Test {
protected:
    void SetUp() override {
        postgres_ = testsupport::SharedPostgres();
        if (!postgres_) GTEST_SKIP() << "PostgreSQL server programs are not installed";
        if (testsupport::FindNginx().empty()) GTEST_SKIP() << "nginx is not installed";
        database_ = postgres_->CreateDatabase();
        for (int i = 0; i < 2; ++i) {
            ports_[i] = StartInstance(instances_[i]);
            ASSERT_NE(ports_[i], 0) << instances_[i]->StderrSoFar();
        }
        StartNginx();
    }

    uint16_t StartInstance(std::unique_ptr<testsupport::Process>& process) {
        return testsupport::StartJokeserver(
            process, JOKESERVER_BINARY,
            {"--db", postgres_->Uri(database_), "--port", "0", "--trusted-proxy", "127.0.0.1",
             "--secret-file", (dir_.Path() / "secret").string(), "--post-limit",
             std::to_string(kPostLimit), "--admin"},
            dir_.Path());
    }

    // One nginx process (tests/support/private-nginx.sh, without a master, so
    // that no worker outlives the test): nginxPort balances over both instances
    // (a failed connection or a dead upstream sends the request to the other,
    // each answer's status goes to access.log); viaPorts[i] reaches instance i alone.
    void StartNginx() {
        std::filesystem::path folder = dir_.Path();
        chmod(folder.c_str(), 0755);  // the worker may run as nobody under root
        nginxPort_ = testsupport::FreeLoopbackPort();
        viaPorts_[0] = testsupport::FreeLoopbackPort();
        viaPorts_[1] = testsupport::FreeLoopbackPort();
        ASSERT_TRUE(nginxPort_ && viaPorts_[0] && viaPorts_[1]);
        accessLog_ = folder / "access.log";
        auto server = [](uint16_t port, const std::string& upstream, const std::string& log) {
            return "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n" +
                   "    access_log " + log + ";\n" + "    location / {\n      proxy_pass http://" +
                   upstream + ";\n" +
                   "      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n" +
                   "      proxy_set_header Host $host;\n" +
                   "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n" +
                   "      proxy_next_upstream error timeout;\n" +
                   "      proxy_connect_timeout 1s;\n    }\n  }\n";
        };
        std::ofstream conf(folder / "site.conf");
        conf << "  log_format status \"$status\";\n"
             << "  upstream jokeserver {\n"
             << "    server 127.0.0.1:" << ports_[0] << " max_fails=1 fail_timeout=5s;\n"
             << "    server 127.0.0.1:" << ports_[1] << " max_fails=1 fail_timeout=5s;\n"
             << "    keepalive 16;\n  }\n"
             << "  upstream first {\n    server 127.0.0.1:" << ports_[0] << ";\n  }\n"
             << "  upstream second {\n    server 127.0.0.1:" << ports_[1] << ";\n  }\n"
             << server(nginxPort_, "jokeserver", accessLog_.string() + " status")
             << server(viaPorts_[0], "first", "off") << server(viaPorts_[1], "second", "off");
        conf.close();
        nginxProcess_ = std::make_unique<testsupport::Process>(
            "/bin/bash",
            std::vector<std::string>{PRIVATE_NGINX, folder.string(),
                                     (folder / "site.conf").string(), "single"},
            folder);
        ASSERT_TRUE(testsupport::WaitFor([&] {
            auto reply = testsupport::Get(nginxPort_, kRandom);
            return reply && reply->status == 200;
        })) << nginxProcess_->StderrSoFar();
    }

    testsupport::TempDir dir_;
    testsupport::PostgresTestServer* postgres_ = nullptr;
    std::string database_;
    std::unique_ptr<testsupport::Process> instances_[2];
    uint16_t ports_[2] = {0, 0};
    std::unique_ptr<testsupport::Process> nginxProcess_;
    uint16_t nginxPort_ = 0;
    uint16_t viaPorts_[2] = {0, 0};
    std::filesystem::path accessLog_;
};

TEST_F(TwoInstances, AFormFromOneInstancePostsThroughTheOther) {
    for (int from = 0; from < 2; ++from) {
        auto form = testsupport::OpenPublishForm(viaPorts_[from]);
        ASSERT_TRUE(form) << "instance " << from;
        std::string joke = "一个实例的表单，另一个实例收下 " + std::to_string(from);
        auto posted = testsupport::PostJoke(viaPorts_[1 - from], *form, joke, "访客",
                                            ForwardedFor("198.51.100." + std::to_string(from + 1)));
        ASSERT_TRUE(posted);
        EXPECT_EQ(posted->status, 200) << "form of instance " << from << ": " << posted->body;
    }
}

TEST_F(TwoInstances, ShareOnePostLimitPerClient) {
    // The limit's posts through alternating instances, then one more through each.
    const std::string client = ForwardedFor("203.0.113.9");
    for (unsigned n = 0; n <= kPostLimit; ++n) {
        int via = static_cast<int>(n % 2);
        auto form = testsupport::OpenPublishForm(viaPorts_[via]);
        ASSERT_TRUE(form);
        auto posted = testsupport::PostJoke(viaPorts_[via], *form,
                                            "限额之内的笑话 " + std::to_string(n), "", client);
        ASSERT_TRUE(posted);
        EXPECT_EQ(posted->status, n < kPostLimit ? 200 : 429) << "post " << n + 1;
    }
    auto form = testsupport::OpenPublishForm(viaPorts_[0]);
    ASSERT_TRUE(form);
    auto other = testsupport::PostJoke(viaPorts_[0], *form, "另一个客户的笑话", "",
                                       ForwardedFor("203.0.113.10"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200) << "another client behind the same proxy has its own count";
}

TEST_F(TwoInstances, ServeTheSameJokeOfTheDay) {
    auto first = testsupport::Get(ports_[0], kDaily);
    auto second = testsupport::Get(ports_[1], kDaily);
    ASSERT_TRUE(first && second && first->status == 200 && second->status == 200);
    EXPECT_EQ(first->Header("x-joke-id"), second->Header("x-joke-id"));
    EXPECT_EQ(first->body, second->body);
    for (int i = 0; i < 10; ++i) {
        auto balanced = testsupport::Get(nginxPort_, kDaily);
        ASSERT_TRUE(balanced && balanced->status == 200);
        EXPECT_EQ(balanced->Header("x-joke-id"), first->Header("x-joke-id")) << "request " << i;
    }
}

// A login form from the port, posted back to it with the name and password
// (form-encoded already) and any further header lines.
std::optional<testsupport::HttpReply> TryLogIn(uint16_t port, const std::string& name,
                                               const std::string& password,
                                               const std::string& extraHeaders = {}) {
    auto page = testsupport::Get(port, "/admin/login");
    std::smatch match;
    if (!page ||
        !std::regex_search(page->body, match, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\""))) {
        return std::nullopt;
    }
    return testsupport::PostForm(
        port, "/admin/login", "csrf=" + match[1].str() + "&name=" + name + "&password=" + password,
        "jokeserver_login=" + match[1].str(), extraHeaders);
}

// A login through instance A; "Set-Cookie" name=value of its session.
std::string LogIn(uint16_t port, const std::string& name, const std::string& password) {
    auto answer = TryLogIn(port, name, password);
    if (!answer || answer->status != 303) return "";
    std::string cookie = answer->Header("set-cookie");
    return cookie.substr(0, cookie.find(';'));
}

std::optional<testsupport::HttpReply> GetWithCookie(uint16_t port, const std::string& target,
                                                    const std::string& cookie) {
    return testsupport::Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                           "Cookie: " + cookie + "\r\nConnection: close\r\n\r\n");
}

std::string CsrfOf(const std::string& html) {
    std::smatch match;
    return std::regex_search(html, match, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\""))
               ? match[1].str()
               : "";
}

TEST_F(TwoInstances, ASessionFromOneInstanceWorksOnTheOtherAndOneDecisionWins) {
    OpenStore(postgres_->Uri(database_))
        ->AddModerator({"mod", HashPassword("correct horse battery"), 0});
    std::string text = "两位审核员同时处理的笑话";
    int64_t id = OpenStore(postgres_->Uri(database_))
                     ->AddPending({text, DuplicateKey(text), "访客", "127.0.0.1", 1700000000});
    std::string session = LogIn(viaPorts_[0], "mod", "correct+horse+battery");
    ASSERT_FALSE(session.empty());
    auto onOther = GetWithCookie(viaPorts_[1], "/admin/", session);
    ASSERT_TRUE(onOther);
    EXPECT_EQ(onOther->status, 200) << "the session is in the shared database";
    EXPECT_NE(onOther->body.find(text), std::string::npos);

    // Each instance's page, then both decide: approve on A, reject on B.
    std::string tokens[2];
    for (int i = 0; i < 2; ++i)
        tokens[i] = CsrfOf(GetWithCookie(viaPorts_[i], "/admin/", session)->body);
    auto approved =
        testsupport::PostForm(viaPorts_[0], "/admin/decide",
                              "csrf=" + tokens[0] + "&do=approve:" + std::to_string(id), session);
    auto rejected =
        testsupport::PostForm(viaPorts_[1], "/admin/decide",
                              "csrf=" + tokens[1] + "&do=reject:" + std::to_string(id), session);
    ASSERT_TRUE(approved && rejected);
    EXPECT_NE(approved->Header("location").find("m=done&n=1"), std::string::npos);
    EXPECT_NE(
        rejected->Header("location").find("m=conflict&id=" + std::to_string(id) + "&s=approved"),
        std::string::npos)
        << rejected->Header("location");
    EXPECT_EQ(OpenStore(postgres_->Uri(database_))->Decisions(10).size(), 1u);

    // A log-out through B ends the session on A as well.
    ASSERT_EQ(
        testsupport::PostForm(viaPorts_[1], "/admin/logout", "csrf=" + tokens[1], session)->status,
        303);
    EXPECT_EQ(GetWithCookie(viaPorts_[0], "/admin/", session)->status, 303);
}

// Five free failures per name and client, then a delay from the sixth: a
// guesser who spreads the tries over the instances gets no more of them.
TEST_F(TwoInstances, LoginFailuresOnEitherInstanceCountTogether) {
    OpenStore(postgres_->Uri(database_))
        ->AddModerator({"mod", HashPassword("correct horse battery"), 0});
    const std::string guesser = ForwardedFor("203.0.113.30");
    for (int n = 0; n < 5; ++n) {
        auto failed = TryLogIn(viaPorts_[0], "mod", "guess" + std::to_string(n), guesser);
        ASSERT_TRUE(failed);
        ASSERT_EQ(failed->status, 401) << "free failure " << n + 1 << " on A";
    }
    auto sixth = TryLogIn(viaPorts_[1], "mod", "guess5", guesser);
    ASSERT_TRUE(sixth);
    EXPECT_EQ(sixth->status, 401)
        << "the sixth try is still answered; its failure starts the delay";
    for (int via = 0; via < 2; ++via) {
        auto limited = TryLogIn(viaPorts_[via], "mod", "guess6", guesser);
        ASSERT_TRUE(limited);
        EXPECT_EQ(limited->status, 429) << "the seventh try, on instance " << via;
        EXPECT_EQ(limited->Header("retry-after"), "1") << "instance " << via;
    }
}

// PostgreSQL refuses text that is not UTF-8 and ends a text parameter at a
// zero byte: a name no moderator can have must fail as a wrong password does,
// neither as an error nor as the moderator whose name it starts with.
TEST_F(TwoInstances, ANameNoModeratorCanHaveIsAFailedLogin) {
    OpenStore(postgres_->Uri(database_))
        ->AddModerator({"mod", HashPassword("correct horse battery"), 0});
    const struct {
        const char* what;
        const char* name;
    } cases[] = {{"not UTF-8", "%FF%FEmod"}, {"a zero byte after a moderator's name", "mod%00x"}};
    for (const auto& c : cases) {
        auto answer = TryLogIn(viaPorts_[0], c.name, "correct%20horse%20battery",
                               ForwardedFor("203.0.113.31"));
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, 401) << c.what;
    }
    EXPECT_NE(LogIn(viaPorts_[0], "mod", "correct+horse+battery"), "")
        << "the moderator's own name still logs in";
}

TEST_F(TwoInstances, AnApprovalFromTheCommandLineShowsOnBoth) {
    std::string text = "两个实例都能看到的笑话";
    int64_t id = OpenStore(postgres_->Uri(database_))
                     ->AddPending({text, DuplicateKey(text), "访客", "127.0.0.1", 1700000000});
    testsupport::Process approve(
        JOKESERVER_BINARY,
        std::vector<std::string>{"approve", std::to_string(id), "--db", postgres_->Uri(database_)},
        dir_.Path());
    ASSERT_EQ(approve.Wait(), 0) << approve.Stderr();
    auto approvedAt = Clock::now();
    // A round holds each approved joke once, so it comes within a round of
    // the instance's next look at the database.
    std::chrono::milliseconds seenAfter[2] = {-1ms, -1ms};
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            for (int i = 0; i < 2; ++i) {
                if (seenAfter[i] >= 0ms) continue;
                auto reply = testsupport::Get(ports_[i], kRandom);
                if (reply && reply->Header("x-joke-id") == std::to_string(id)) {
                    seenAfter[i] = std::chrono::duration_cast<std::chrono::milliseconds>(
                        Clock::now() - approvedAt);
                }
            }
            return seenAfter[0] >= 0ms && seenAfter[1] >= 0ms;
        },
        10s));
    std::cout << "approval served after " << seenAfter[0].count() << " ms and "
              << seenAfter[1].count() << " ms\n";
    for (auto after : seenAfter) EXPECT_LT(after, 2500ms) << "each instance looks once a second";
}

TEST_F(TwoInstances, KillingOneUnderWrkLoadFailsOnlyABoundedNumberOfRequests) {
    std::filesystem::path wrk = FindProgram({"/usr/bin/wrk", "/usr/local/bin/wrk"});
    if (wrk.empty()) GTEST_SKIP() << "wrk is not installed";
    constexpr int kConnections = 16;
    auto answered = [&] {
        std::error_code error;
        auto bytes = std::filesystem::file_size(accessLog_, error);
        return error ? 0 : static_cast<int64_t>(bytes / 4);  // "200\n" per answer
    };
    // wrk runs until it is interrupted (then it reports, as at the end of its
    // time), so the test takes as long as 2,000 answers before the kill and
    // 2,000 after, not a fixed time.
    testsupport::Process load(wrk.string(),
                              {"-t2", "-c" + std::to_string(kConnections), "-d60s",
                               "http://127.0.0.1:" + std::to_string(nginxPort_) + kRandom},
                              dir_.Path());
    ASSERT_TRUE(testsupport::WaitFor([&] { return answered() >= 2000; }, 20s))
        << load.StderrSoFar();
    instances_[0]->Signal(SIGKILL);
    const int64_t atKill = answered();
    EXPECT_TRUE(testsupport::WaitFor([&] { return answered() >= atKill + 2000; }, 20s))
        << "the other instance takes the traffic";
    load.Signal(SIGINT);
    ASSERT_EQ(load.Wait(30s), 0) << load.Stderr();
    const std::string& report = load.Stdout();
    int64_t failed = WrkFigure(report, "Non-2xx or 3xx responses:") +
                     WrkFigure(report, "Socket errors: connect") + WrkFigure(report, ", read") +
                     WrkFigure(report, ", write") + WrkFigure(report, ", timeout");
    std::smatch total;
    std::regex_search(report, total, std::regex("(\\d+) requests in"));
    std::cout << total.str(1) << " requests under wrk, " << failed
              << " failed after kill -9 of one of two instances\n";
    EXPECT_GE(answered(), atKill + 2000) << "the other instance takes the traffic\n" << report;
    EXPECT_LE(failed, kConnections) << "at most the requests in flight at the kill\n" << report;
    EXPECT_TRUE(instances_[1]->Running());
}

}  // namespace
}  // namespace jokeserver
