// Two real jokeserver instances on one PostgreSQL database behind a real nginx
// on loopback: the same joke of the day, moderation seen by both, and one
// instance killed under load.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "ChildProcess.h"
#include "HttpTestClient.h"
#include "PostgresTestServer.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "server/store/open_store.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kRandom = "/Soft_Joke_Random.asp?p=x&t=1";
constexpr const char* kDaily = "/Soft_Joke_New.asp?p=x&t=1";

std::filesystem::path FindNginx() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
        if (access(candidate, X_OK) == 0) return candidate;
    }
    return {};
}

// A loopback port free right now (nginx can't be told to pick one).
uint16_t FreePort() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(probe);
    return port;
}

class TwoInstances : public testing::Test {
protected:
    void SetUp() override {
        postgres = testsupport::SharedPostgres();
        if (!postgres) GTEST_SKIP() << "PostgreSQL server programs are not installed";
        std::filesystem::path nginx = FindNginx();
        if (nginx.empty()) GTEST_SKIP() << "nginx is not installed";
        database = postgres->CreateDatabase();
        for (int i = 0; i < 2; ++i) {
            ports[i] = StartInstance(instances[i]);
            ASSERT_NE(ports[i], 0) << instances[i]->StderrSoFar();
        }
        StartNginx(nginx);
    }

    uint16_t StartInstance(std::unique_ptr<testsupport::Process>& process) {
        process = std::make_unique<testsupport::Process>(
            JOKESERVER_BINARY,
            std::vector<std::string>{"--db", postgres->Uri(database), "--port", "0",
                                     "--secret-file", (dir.path() / "secret").string()},
            dir.path());
        std::smatch match;
        std::string line = process->ReadLineMatching(std::regex("^listening on http://.*:(\\d+)$"));
        if (!std::regex_search(line, match, std::regex(":(\\d+)$"))) return 0;
        return static_cast<uint16_t>(std::stoi(match[1]));
    }

    // One nginx process balancing over both instances; a failed connection or
    // a dead upstream sends the request to the other.
    void StartNginx(const std::filesystem::path& nginx) {
        std::filesystem::path folder = dir.path();
        chmod(folder.c_str(), 0755);  // the worker may run as nobody under root
        nginxPort = FreePort();
        ASSERT_NE(nginxPort, 0);
        std::ofstream conf(folder / "nginx.conf");
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << (folder / "nginx.pid").string() << ";\n"
             << "error_log " << (folder / "nginx-error.log").string() << " warn;\n"
             << "events { worker_connections 512; }\n"
             << "http {\n  access_log off;\n"
             << "  client_body_temp_path " << (folder / "body").string() << ";\n"
             << "  proxy_temp_path " << (folder / "proxy").string() << ";\n"
             << "  upstream jokeserver {\n"
             << "    server 127.0.0.1:" << ports[0] << " max_fails=1 fail_timeout=5s;\n"
             << "    server 127.0.0.1:" << ports[1] << " max_fails=1 fail_timeout=5s;\n"
             << "    keepalive 16;\n  }\n"
             << "  server {\n    listen 127.0.0.1:" << nginxPort << ";\n"
             << "    location / {\n      proxy_pass http://jokeserver;\n"
             << "      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n"
             << "      proxy_set_header Host $host;\n"
             << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
             << "      proxy_next_upstream error timeout;\n"
             << "      proxy_connect_timeout 1s;\n    }\n  }\n}\n";
        conf.close();
        nginxProcess = std::make_unique<testsupport::Process>(
            nginx.string(),
            std::vector<std::string>{"-p", folder.string(), "-c", (folder / "nginx.conf").string(),
                                     "-e", (folder / "nginx-error.log").string()},
            folder);
        ASSERT_TRUE(testsupport::WaitFor([&] {
            auto reply = test::Get(nginxPort, kRandom);
            return reply && reply->status == 200;
        })) << nginxProcess->StderrSoFar();
    }

    testsupport::TempDir dir;
    testsupport::PostgresTestServer* postgres = nullptr;
    std::string database;
    std::unique_ptr<testsupport::Process> instances[2];
    uint16_t ports[2] = {0, 0};
    std::unique_ptr<testsupport::Process> nginxProcess;
    uint16_t nginxPort = 0;
};

TEST_F(TwoInstances, ServeTheSameJokeOfTheDay) {
    auto first = test::Get(ports[0], kDaily);
    auto second = test::Get(ports[1], kDaily);
    ASSERT_TRUE(first && second && first->status == 200 && second->status == 200);
    EXPECT_EQ(first->Header("x-joke-id"), second->Header("x-joke-id"));
    EXPECT_EQ(first->body, second->body);
    for (int i = 0; i < 10; ++i) {
        auto balanced = test::Get(nginxPort, kDaily);
        ASSERT_TRUE(balanced && balanced->status == 200);
        EXPECT_EQ(balanced->Header("x-joke-id"), first->Header("x-joke-id")) << "request " << i;
    }
}

TEST_F(TwoInstances, AnApprovalFromTheCommandLineShowsOnBoth) {
    std::string text = "两个实例都能看到的笑话";
    int64_t id = OpenStore(postgres->Uri(database))
                     ->AddPending({text, DuplicateKey(text), "访客", "127.0.0.1", 1700000000});
    testsupport::Process approve(
        JOKESERVER_BINARY,
        std::vector<std::string>{"approve", std::to_string(id), "--db", postgres->Uri(database)},
        dir.path());
    ASSERT_EQ(approve.Wait(), 0) << approve.Stderr();
    auto approvedAt = Clock::now();
    // A round holds each approved joke once, so it comes within a round of
    // the instance's next look at the database.
    std::chrono::milliseconds seenAfter[2] = {-1ms, -1ms};
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            for (int i = 0; i < 2; ++i) {
                if (seenAfter[i] >= 0ms) continue;
                auto reply = test::Get(ports[i], kRandom);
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

TEST_F(TwoInstances, KillingOneUnderLoadFailsOnlyABoundedNumberOfRequests) {
    constexpr int kClients = 8;
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            while (!done) {
                auto reply = test::Get(nginxPort, kRandom);
                ++(reply && reply->status == 200 ? answered : failed);
            }
        });
    }
    EXPECT_TRUE(testsupport::WaitFor([&] { return answered >= 500; }, 20s));
    instances[0]->Signal(SIGKILL);
    int atKill = answered;
    EXPECT_TRUE(testsupport::WaitFor([&] { return answered >= atKill + 2000; }, 30s))
        << "the other instance takes the traffic";
    done = true;
    for (std::thread& client : clients) client.join();
    std::cout << answered << " answered, " << failed << " failed after kill -9 of one of two\n";
    EXPECT_LE(failed, kClients) << "at most the requests in flight at the kill";
    EXPECT_TRUE(instances[1]->Running());
}

}  // namespace
}  // namespace jokeserver
