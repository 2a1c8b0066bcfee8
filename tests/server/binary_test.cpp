// The real jokeserver binary: moderation commands, start-up line, signals,
// restart and a taken port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "ChildProcess.h"
#include "HttpTestClient.h"
#include "TempDatabase.h"
#include "WaitFor.h"
#include "server/store/sqlite_store.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;

// The jokeserver binary as a child process.
class Process : public testsupport::Process {
public:
    Process(const std::vector<std::string>& args, const std::filesystem::path& folder)
        : testsupport::Process(JOKESERVER_BINARY, args, folder) {}
};

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

class BinaryTest : public testing::Test {
protected:
    Outcome Run(std::vector<std::string> args) {
        Process process(args, database.folder());
        int code = process.Wait();
        return {code, process.Stdout(), process.Stderr()};
    }

    // Starts the server on port 0 and returns its port (0 when it did not start).
    uint16_t StartServer(std::unique_ptr<Process>& process, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--db", db.string(), "--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<Process>(args, database.folder());
        std::smatch match;
        std::string line =
            process->ReadLineMatching(std::regex("^listening on http://127\\.0\\.0\\.1:(\\d+)$"));
        if (!std::regex_search(line, match, std::regex(":(\\d+)$"))) return 0;
        return static_cast<uint16_t>(std::stoi(match[1]));
    }

    int64_t AddPending(const std::string& text) {
        SqliteStore store(db.string());
        return store.AddPending({text, DuplicateKey(text), "访客", "127.0.0.1", 1700000000});
    }

    test::TempDatabase database;
    std::filesystem::path db = database.path();
};

TEST_F(BinaryTest, ModerationCommandsListApproveAndReject) {
    std::unique_ptr<Process> server;
    uint16_t port = StartServer(server);
    ASSERT_NE(port, 0) << server->Stderr();
    int64_t first = AddPending("第一个待审笑话\n第二行");
    int64_t second = AddPending("第二个待审笑话");

    Outcome pending = Run({"pending", "--db", db.string()});
    EXPECT_EQ(pending.exitCode, 0) << pending.err;
    EXPECT_NE(pending.out.find("#" + std::to_string(first)), std::string::npos) << pending.out;
    EXPECT_NE(pending.out.find("    第一个待审笑话\n    第二行\n"), std::string::npos)
        << pending.out;
    EXPECT_NE(pending.out.find("访客"), std::string::npos) << pending.out;
    EXPECT_NE(pending.out.find("2 pending"), std::string::npos) << pending.out;

    Outcome approved = Run({"approve", std::to_string(first), "--db", db.string()});
    EXPECT_EQ(approved.exitCode, 0) << approved.err;
    EXPECT_EQ(approved.out, "approved joke " + std::to_string(first) + "\n");
    Outcome rejected = Run({"--db", db.string(), "reject", std::to_string(second)});
    EXPECT_EQ(rejected.exitCode, 0) << rejected.err;
    EXPECT_EQ(Run({"pending", "--db", db.string()}).out, "no pending jokes\n");

    // The running server picks the approval up without a restart.
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            auto reply = test::Get(port, "/Soft_Joke_Random.asp?p=x&t=1");
            EXPECT_FALSE(reply && reply->Header("x-joke-id") == std::to_string(second));
            return reply && reply->Header("x-joke-id") == std::to_string(first);
        },
        10s));
}

TEST_F(BinaryTest, ModerationErrorsAreClear) {
    EXPECT_EQ(Run({"pending", "--db", db.string()}).exitCode, 1) << "no database yet";
    EXPECT_FALSE(std::filesystem::exists(db)) << "not created by a moderation command";
    { SqliteStore create(db.string()); }
    Outcome unknown = Run({"approve", "4242", "--db", db.string()});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("no joke with ID 4242"), std::string::npos) << unknown.err;
    Outcome usage = Run({"approve", "--db", db.string()});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("usage:"), std::string::npos);
}

TEST_F(BinaryTest, SigtermStopsCleanlyAndARestartKeepsEverything) {
    std::unique_ptr<Process> server;
    uint16_t port = StartServer(server);
    ASSERT_NE(port, 0) << server->Stderr();
    size_t seeded = SqliteStore(db.string()).ApprovedJokes().size();
    ASSERT_GE(seeded, 60u);
    int64_t id = AddPending("重启之后还在");

    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << server->Stderr();
    EXPECT_NE(server->Stdout().find("stopped"), std::string::npos);

    port = StartServer(server);
    ASSERT_NE(port, 0) << server->Stderr();
    SqliteStore store(db.string());
    EXPECT_EQ(store.ApprovedJokes().size(), seeded) << "seeded once only";
    ASSERT_EQ(store.PendingJokes().size(), 1u);
    EXPECT_EQ(store.PendingJokes()[0].id, id);
    EXPECT_EQ(test::Get(port, "/Soft_Joke_New.asp?p=x&t=1")->status, 200);

    server->Signal(SIGINT);
    EXPECT_EQ(server->Wait(), 0) << server->Stderr();
}

TEST_F(BinaryTest, TakenPortIsAClearErrorWithExitCode1) {
    std::unique_ptr<Process> first;
    uint16_t port = StartServer(first);
    ASSERT_NE(port, 0) << first->Stderr();
    Outcome second =
        Run({"--db", (database.folder() / "other.db").string(), "--port", std::to_string(port)});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("cannot listen on http://127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("in use"), std::string::npos) << second.err;
}

TEST_F(BinaryTest, BadDatabasePathIsAClearError) {
    Outcome outcome =
        Run({"--db", (database.folder() / "no" / "such" / "j.db").string(), "--port", "0"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.err.find("cannot open database"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace jokeserver
