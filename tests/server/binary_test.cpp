// The real jokeserver binary: moderation commands, start-up line, signals,
// restart and a taken port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "ChildProcess.h"
#include "HttpTestClient.h"
#include "JokeserverProcess.h"
#include "RowName.h"
#include "TempDatabase.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "server/store/sqlite_store.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;

// The jokeserver binary as a child process.
class Process : public testsupport::Process {
public:
    // asNobody: as root, run the binary as the unprivileged user nobody, for
    // whom file permissions count. softFileLimit: when not 0, the child starts
    // with this soft RLIMIT_NOFILE.
    Process(const std::vector<std::string>& args, const std::filesystem::path& folder,
            bool asNobody = false, rlim_t softFileLimit = 0)
        : testsupport::Process(JOKESERVER_BINARY, args, folder,
                               {.asNobody = asNobody, .softFileLimit = softFileLimit}) {}
};

// What a finished run left behind, with the output read only after the process has ended.
struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

// Gives each test its own database path and two ways to use the binary on it: Run for commands
// that end by themselves, StartServer for a server that goes on running while the test talks to
// it.
class BinaryTest : public testing::Test {
protected:
    // Waits for the process to end, so it suits moderation commands and starts that are expected
    // to fail.
    Outcome Run(std::vector<std::string> args, bool asNobody = false) {
        Process process(args, database_.Folder(), asNobody);
        int code = process.Wait();
        return {code, process.Stdout(), process.Stderr()};
    }

    // Starts the server on port 0 and returns its port (0 when it did not start).
    uint16_t StartServer(std::unique_ptr<testsupport::Process>& process,
                         std::vector<std::string> extra = {}) {
        // Port 0 lets the system choose a free port, so tests do not fight over a fixed one; the
        // port chosen is what the caller gets back.
        std::vector<std::string> args = {"--db", db_.string(), "--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return testsupport::StartJokeserver(process, JOKESERVER_BINARY, args, database_.Folder(),
                                            {.softFileLimit = softFileLimit_});
    }

    int64_t AddPending(const std::string& text) {
        // Opens its own connection to the same file, also while a server is running on it, and
        // closes it again on return.
        SqliteStore store(db_.string());
        return store.AddPending({text, DuplicateKey(text), "访客", "127.0.0.1", 1700000000});
    }

    // Must stay above db_, which takes its path from it.
    testsupport::TempDatabase database_;
    std::filesystem::path db_ = database_.Path();
    // A test that needs another limit sets this before StartServer, which hands it to the child; 0
    // leaves the limit alone.
    rlim_t softFileLimit_ = 0;
};

// Returns the soft and hard "Max open files" of a running process.
std::pair<std::string, std::string> FileLimitsOf(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    std::smatch match;
    while (std::getline(limits, line)) {
        // The first column is the soft limit and the second the hard one. They are matched as any
        // text without spaces because a limit can also read "unlimited".
        if (std::regex_search(line, match, std::regex("^Max open files +(\\S+) +(\\S+)"))) {
            return {match[1], match[2]};
        }
    }
    // Two empty strings when the line was not found, which the caller must check, as two empty
    // limits would compare equal.
    return {};
}

// The publish form's token and cookie, as a browser would send them back.
std::pair<std::string, std::string> OpenForm(uint16_t port) {
    auto reply = testsupport::Get(port, "/Index.asp?Action=Add&v=1.0.20140814");
    std::smatch match;
    if (!reply ||
        !std::regex_search(reply->body, match, std::regex("name=\"csrf\" value=\"([^\"]+)\""))) {
        // Without a form the token is empty, so callers check that before they post.
        return {};
    }
    std::string cookie = reply->Header("set-cookie");
    // Drops the attributes, which a browser does not send back: "a=b; Path=/" becomes "a=b". With
    // no semicolon, find gives npos and substr keeps the whole value.
    return {match[1], cookie.substr(0, cookie.find(';'))};
}

TEST_F(BinaryTest, ModerationCommandsListApproveAndReject) {
    std::unique_ptr<testsupport::Process> server;
    uint16_t port = StartServer(server);
    ASSERT_NE(port, 0) << server->Stderr();
    int64_t first = AddPending("第一个待审笑话\n第二行");
    int64_t second = AddPending("第二个待审笑话");

    Outcome pending = Run({"pending", "--db", db_.string()});
    EXPECT_EQ(pending.exitCode, 0) << pending.err;
    EXPECT_NE(pending.out.find("#" + std::to_string(first)), std::string::npos) << pending.out;
    // Each line of a joke is indented by four spaces, the second line as well as the first.
    EXPECT_NE(pending.out.find("    第一个待审笑话\n    第二行\n"), std::string::npos)
        << pending.out;
    EXPECT_NE(pending.out.find("访客"), std::string::npos) << pending.out;
    EXPECT_NE(pending.out.find("2 pending"), std::string::npos) << pending.out;

    Outcome approved = Run({"approve", std::to_string(first), "--db", db_.string()});
    EXPECT_EQ(approved.exitCode, 0) << approved.err;
    EXPECT_EQ(approved.out, "approved joke " + std::to_string(first) + "\n");
    // The option comes before the command here and after it above; both orders must work.
    Outcome rejected = Run({"--db", db_.string(), "reject", std::to_string(second)});
    EXPECT_EQ(rejected.exitCode, 0) << rejected.err;
    EXPECT_EQ(Run({"pending", "--db", db_.string()}).out, "no pending jokes\n");

    // The running server picks the approval up without a restart.
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            auto reply = testsupport::Get(port, "/Soft_Joke_Random.asp?p=x&t=1");
            // Checked on each poll: the rejected joke must not turn up while waiting. The page
            // picks at random and may serve another approved joke first, so it is asked again
            // until the newly approved one appears.
            EXPECT_FALSE(reply && reply->Header("x-joke-id") == std::to_string(second));
            return reply && reply->Header("x-joke-id") == std::to_string(first);
        },
        10s));
}

TEST_F(BinaryTest, ModerationErrorsAreClear) {
    { SqliteStore create(db_.string()); }
    // A command that was understood but could not be done exits with 1; one with its arguments
    // wrong, as the approve without an ID below, exits with 2.
    Outcome unknown = Run({"approve", "4242", "--db", db_.string()});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("no joke with ID 4242"), std::string::npos) << unknown.err;
    Outcome usage = Run({"approve", "--db", db_.string()});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("usage:"), std::string::npos);
}

// Works through sqlite3 directly and not through SqliteStore, so the file gets what the SQL puts
// there and no jokeserver schema. One call may hold several statements.
void RunSql(const std::filesystem::path& db, const char* sql) {
    sqlite3* connection = nullptr;
    sqlite3_open(db.c_str(), &connection);
    sqlite3_exec(connection, sql, nullptr, nullptr, nullptr);
    sqlite3_close(connection);
}

// A file the program must not change: refused at the start, or a moderation
// command on a file without a usable schema.
struct UntouchedCase {
    const char* name;
    // Prepares the file at db before the program runs, or leaves it missing.
    void (*make)(const std::filesystem::path& db);
    std::vector<std::string> command;  // the arguments before --db
    // A part of the error text that must appear on stderr.
    const char* message;
};

void PrintTo(const UntouchedCase& c, std::ostream* os) {
    *os << c.name;
}

void MakeNewer(const std::filesystem::path& db) {
    // user_version is the number SQLite keeps in the file for the application's own use; 99 stands
    // for a schema later than the program knows.
    RunSql(db, "CREATE TABLE jokes (id INTEGER PRIMARY KEY); PRAGMA user_version = 99");
}
// As a newer program running in WAL mode leaves it after a clean stop.
void MakeNewerWal(const std::filesystem::path& db) {
    // Closing the last connection removes the -wal and -shm files, but the file itself stays
    // marked as WAL. Even an ordinary open for reading can then create them again, which the test
    // would see as a change to the folder.
    RunSql(db,
           "PRAGMA journal_mode = WAL; CREATE TABLE jokes (id INTEGER PRIMARY KEY); "
           "PRAGMA user_version = 99");
}
void MakeEmpty(const std::filesystem::path& db) {
    // SQLite takes a file of zero bytes for an empty database, so the complaint expected is about
    // the schema and not about the file format.
    std::ofstream{db};
}
void MakeNothing(const std::filesystem::path&) {}
void MakeForeign(const std::filesystem::path& db) {
    // A sound SQLite file with a table of its own and no user_version set, so it must be told
    // apart by its contents.
    RunSql(db, "CREATE TABLE accounts (name TEXT)");
}
void MakeText(const std::filesystem::path& db) {
    std::ofstream{db} << "not a database, but someone's notes\n";
}

// BinaryTest is already a testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class UntouchedDatabaseTest : public BinaryTest,
                              public testing::WithParamInterface<UntouchedCase> {};

TEST_P(UntouchedDatabaseTest, IsRefusedClearlyAndLeftAsItWas) {
    const UntouchedCase& c = GetParam();
    c.make(db_);
    // Taken after make and before the run, so that any difference later is the program's doing.
    std::map<std::string, std::string> before = testsupport::FolderContents(database_.Folder());
    std::vector<std::string> args = c.command;
    args.insert(args.end(), {"--db", db_.string()});
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
    // The start must be refused before the server announces that it listens.
    EXPECT_EQ(outcome.out.find("listening"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find(db_.string()), std::string::npos)
        << "names the file: " << outcome.err;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    std::map<std::string, std::string> after = testsupport::FolderContents(database_.Folder());
    EXPECT_EQ(after.size(), before.size()) << "no -wal, -shm, -journal or key file made";
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print the whole contents of the files
    // when they differ.
    EXPECT_TRUE(after == before) << "the file's bytes changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UntouchedDatabaseTest,
    testing::Values(
        UntouchedCase{"newer schema at start", MakeNewer, {"--port", "0"}, "is newer than"},
        UntouchedCase{"newer schema pending", MakeNewer, {"pending"}, "is newer than"},
        UntouchedCase{"newer schema approve", MakeNewer, {"approve", "1"}, "is newer than"},
        UntouchedCase{"newer WAL schema at start", MakeNewerWal, {"--port", "0"}, "is newer than"},
        UntouchedCase{"newer WAL schema pending", MakeNewerWal, {"pending"}, "is newer than"},
        UntouchedCase{"empty file pending", MakeEmpty, {"pending"}, "no jokeserver schema"},
        UntouchedCase{"empty file reject", MakeEmpty, {"reject", "1"}, "no jokeserver schema"},
        UntouchedCase{"missing pending", MakeNothing, {"pending"}, "no database at"},
        UntouchedCase{"missing approve", MakeNothing, {"approve", "1"}, "no database at"},
        UntouchedCase{"other program's database at start",
                      MakeForeign,
                      {"--port", "0"},
                      "no jokeserver schema"},
        UntouchedCase{
            "other program's database pending", MakeForeign, {"pending"}, "no jokeserver schema"},
        UntouchedCase{"not a database at start", MakeText, {"--port", "0"}, "not a database"},
        UntouchedCase{"not a database pending", MakeText, {"pending"}, "not a database"}),
    testsupport::RowName());

TEST_F(BinaryTest, SigtermStopsCleanlyAndARestartKeepsEverything) {
    std::unique_ptr<testsupport::Process> server;
    uint16_t port = StartServer(server);
    ASSERT_NE(port, 0) << server->Stderr();
    // Counted after the first start, which has filled the new database with its seed jokes; the
    // restart below must find the same number and not add them again.
    size_t seeded = SqliteStore(db_.string()).ApprovedJokes().size();
    ASSERT_GE(seeded, 60u);
    int64_t id = AddPending("重启之后还在");

    server->Signal(SIGTERM);
    // Exit code 0 means that the program handled the signal and ended by itself.
    EXPECT_EQ(server->Wait(), 0) << server->Stderr();
    EXPECT_NE(server->Stdout().find("stopped"), std::string::npos);

    // The second process may get another port, so the old number must not be used after this.
    port = StartServer(server);
    ASSERT_NE(port, 0) << server->Stderr();
    SqliteStore store(db_.string());
    EXPECT_EQ(store.ApprovedJokes().size(), seeded) << "seeded once only";
    ASSERT_EQ(store.PendingJokes().size(), 1u);
    EXPECT_EQ(store.PendingJokes()[0].id, id);
    EXPECT_EQ(testsupport::Get(port, "/Soft_Joke_New.asp?p=x&t=1")->status, 200);

    // SIGINT must stop the server as cleanly as SIGTERM did above.
    server->Signal(SIGINT);
    EXPECT_EQ(server->Wait(), 0) << server->Stderr();
}

TEST_F(BinaryTest, RefusedConnectionsAreSummedUpInTheLogNotLoggedEach) {
    std::unique_ptr<testsupport::Process> server;
    uint16_t port = StartServer(server, {"--max-connections-per-address", "1"});
    ASSERT_NE(port, 0) << server->Stderr();
    testsupport::Connection held(port);
    ASSERT_TRUE(held.Send("GET /Soft_Joke_Random.asp HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Reading the reply makes sure the server has accepted this connection before the loop begins.
    // It stays open to the end of the test and so fills the limit of one for 127.0.0.1.
    ASSERT_TRUE(held.Read());
    for (int i = 0; i < 2000; ++i) {
        testsupport::Connection refused(port);
        // No request is sent: the 503 comes for the connection itself.
        auto reply = refused.Read();
        ASSERT_TRUE(reply) << i;
        ASSERT_EQ(reply->status, 503) << i;
    }
    server->Signal(SIGTERM);
    ASSERT_EQ(server->Wait(), 0) << server->Stderr();
    // Read only after the process has ended, so the log is complete, with the summary of the
    // refusals still to be reported.
    std::istringstream log(server->Stderr());
    std::vector<std::string> refusals;
    for (std::string line; std::getline(log, line);) {
        if (line.find("refused a connection") != std::string::npos) refusals.push_back(line);
    }
    // 2000 refusals give two lines: the first is logged as it happens, and the other 1999 are
    // counted in one summary.
    ASSERT_EQ(refusals.size(), 2u) << server->Stderr();
    EXPECT_EQ(refusals[0],
              "jokeserver: refused a connection from 127.0.0.1: at the limit per client (1)");
    EXPECT_NE(refusals[1].find("refused a connection 1999 more times from 1 client in the last"),
              std::string::npos)
        << refusals[1];
}

TEST_F(BinaryTest, JokesStoredUnderTheEarlierDuplicateKeyRuleGetTodaysKeysAtStart) {
    const std::string text = "ＡＢＣ，一个笑话";
    database_.CreateWithApproved({text});
    // The text has no white space, so the key under that rule is the text itself.
    RunSql(db_, "UPDATE jokes SET dedup_key = text");  // only white space removed, as before
    std::unique_ptr<testsupport::Process> server;
    ASSERT_NE(StartServer(server), 0) << server->Stderr();
    // Reads the column with plain SQL, to see the key as the server left it in the file.
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &connection), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection, "SELECT dedup_key FROM jokes", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // The pointer from sqlite3_column_text is valid only until the statement is finalized, so the
    // comparison comes first.
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), DuplicateKey(text));
    sqlite3_finalize(statement);
    sqlite3_close(connection);
}

TEST_F(BinaryTest, SoftFileLimitIsRaisedToTheHardLimitAtStart) {
    // Must be set before StartServer. The child starts at 256 and has to raise the limit itself.
    softFileLimit_ = 256;
    std::unique_ptr<testsupport::Process> server;
    ASSERT_NE(StartServer(server), 0) << server->Stderr();
    auto [soft, hard] = FileLimitsOf(server->Pid());
    ASSERT_FALSE(hard.empty());
    // Compared as text, which also holds when both are "unlimited".
    EXPECT_EQ(soft, hard);
}

TEST_F(BinaryTest, SigtermWithTheDatabaseLockedExitsAfterTheDrainTimeout) {
    std::unique_ptr<testsupport::Process> server;
    uint16_t port = StartServer(server, {"--drain-timeout", "1"});
    ASSERT_NE(port, 0) << server->Stderr();
    // The form is fetched before the lock is taken, so that only the posts have to wait for the
    // database.
    auto [token, cookie] = OpenForm(port);
    ASSERT_FALSE(token.empty());

    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &locker), SQLITE_OK);
    // While this transaction is open no other connection can write, so no post can be stored. It
    // is held until the server has exited.
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Each post waits out the busy timeout, one after the other.
    std::vector<std::unique_ptr<testsupport::Connection>> posts;
    for (int i = 0; i < 4; ++i) {
        // The number at the end makes the four jokes differ, so none is a duplicate of another.
        std::string body = "csrf=" + token + "&joke=%E9%94%81%E4%BD%8F" + std::to_string(i);
        // Kept in the vector so that the connections stay open while the server stops and their
        // replies can be read afterwards.
        posts.push_back(std::make_unique<testsupport::Connection>(port));
        ASSERT_TRUE(posts.back()->Send(
            "POST /Index.asp?Action=Add HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body));
    }
    // Answered after the posts were read: one network thread takes them in order.
    ASSERT_TRUE(testsupport::Get(port, "/Soft_Joke_Random.asp"));

    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << "stops within the drain timeout, not after every busy wait; "
                                 << server->Stderr();
    int acknowledged = 0;
    for (auto& post : posts) {
        // The server has exited by now, so a reply found here was sent before that. No reply
        // within the second counts as not acknowledged.
        auto reply = post->Read(false, 1s);
        if (reply && reply->status == 200) ++acknowledged;
    }
    // The lock has to go before the count below, which opens the same database.
    sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(locker);
    // Equality works both ways: no post is acknowledged but lost, and none is stored without an
    // answer. As the lock outlasted the server, both numbers should be 0.
    EXPECT_EQ(SqliteStore(db_.string()).PendingJokes().size(), static_cast<size_t>(acknowledged))
        << "every acknowledged post is stored";
}

TEST_F(BinaryTest, TakenPortIsAClearErrorWithExitCode1) {
    std::unique_ptr<testsupport::Process> first;
    uint16_t port = StartServer(first);
    ASSERT_NE(port, 0) << first->Stderr();
    // The second server gets a database of its own, so the port is the one thing the two share and
    // the only reason to fail.
    Outcome second =
        Run({"--db", (database_.Folder() / "other.db").string(), "--port", std::to_string(port)});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("cannot listen on http://127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("in use"), std::string::npos) << second.err;
}

TEST_F(BinaryTest, BadDatabasePathIsAClearError) {
    // The folders "no" and "such" do not exist, and SQLite creates a missing file but not missing
    // folders.
    Outcome outcome =
        Run({"--db", (database_.Folder() / "no" / "such" / "j.db").string(), "--port", "0"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.err.find("cannot open database"), std::string::npos) << outcome.err;
}

TEST_F(BinaryTest, ReadOnlyDatabaseIsRefusedAtStart) {
    { SqliteStore create(db_.string()); }
    // The folder is opened to everyone so that the user nobody can reach the file and write beside
    // it; what stops the start is then the mode of the file alone.
    std::filesystem::permissions(database_.Folder(), std::filesystem::perms::all);
    std::filesystem::permissions(db_, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);
    // The last argument runs the binary as nobody when the test runs as root, since root could
    // write to the file in spite of its mode.
    Outcome outcome = Run({"--db", db_.string(), "--port", "0"}, true);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out;
    EXPECT_EQ(outcome.out.find("listening"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find("read-only"), std::string::npos) << outcome.err;
}

TEST_F(BinaryTest, TokenKeyIsMadeBesideTheDatabaseAndAnUnusableOneStopsTheStart) {
    std::unique_ptr<testsupport::Process> server;
    ASSERT_NE(StartServer(server), 0) << server->Stderr();
    // Without --secret-file the key's path is the database's path with ".secret" added: jokes.db
    // gives jokes.db.secret.
    std::filesystem::path made = database_.Folder() / "jokes.db.secret";
    ASSERT_TRUE(std::filesystem::exists(made));
    EXPECT_EQ(std::filesystem::file_size(made), 32u);
    // Exactly 0600: the mask keeps the nine read, write and execute bits, and of these only the
    // owner's read and write may be set.
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    std::filesystem::path shortKey = database_.Folder() / "short.key";
    std::ofstream(shortKey) << "too short";
    std::filesystem::path folder = database_.Folder() / "a-folder";
    std::filesystem::create_directory(folder);
    std::filesystem::path readable = database_.Folder() / "readable.key";
    // 32 bytes is the right length, so this key can be refused only for its mode.
    std::ofstream(readable) << std::string(32, 'k');
    // Set explicitly, because the mode of a new file depends on the umask; 0644 lets the group and
    // others read it.
    std::filesystem::permissions(readable, std::filesystem::perms(0644));
    // Three ways to be unusable: 9 bytes instead of 32, a folder in place of a file, and a key
    // that others can read. Each must end the start with an error that names the path.
    for (const std::filesystem::path& bad : {shortKey, folder, readable}) {
        Outcome outcome = Run({"--db", db_.string(), "--port", "0", "--secret-file", bad.string()});
        EXPECT_EQ(outcome.exitCode, 1) << bad;
        EXPECT_NE(outcome.err.find("secret file " + bad.string()), std::string::npos)
            << outcome.err;
        EXPECT_EQ(outcome.out.find("listening"), std::string::npos) << outcome.out;
    }
    // Run once more for the readable key, whose error must also give the command that puts it
    // right.
    Outcome loose = Run({"--db", db_.string(), "--port", "0", "--secret-file", readable.string()});
    EXPECT_NE(loose.err.find("chmod 600 " + readable.string()), std::string::npos) << loose.err;
}

}  // namespace
}  // namespace jokeserver
