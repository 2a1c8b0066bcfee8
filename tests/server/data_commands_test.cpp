// The real jokeserver binary moving its data: copy between SQLite and
// PostgreSQL with the moved data served as before, and a backup of a database
// the server is writing to.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "ChildProcess.h"
#include "HttpTestClient.h"
#include "JokeserverProcess.h"
#include "PostgresDatabaseTest.h"
#include "PublishClient.h"
#include "RowName.h"
#include "TempDatabase.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "server/store/sqlite_store.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;

// Runs the jokeserver binary as child processes in a temporary folder and judges it by exit code,
// output and the data left behind. RunCommand runs one command to its end, while StartServer
// leaves a server running for as long as the caller keeps its process object. Jokes get in through
// SqliteStore or by posting over HTTP; after a copy or backup the tests query the result, read it
// through the store or serve from it. Poster keeps posts coming from a second thread, so that a
// command can be tried against a database in use.
constexpr const char* kDaily = "/Soft_Joke_New.asp?p=x&t=1";

// RunCommand fills this by position, so the order of the fields matters: swapping out and err
// would compile and mix up the two streams.
struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

// The child runs in folder, so relative names in args, such as ./jokes.db, mean files there.
Outcome RunCommand(const std::vector<std::string>& args, const std::filesystem::path& folder) {
    testsupport::Process process(JOKESERVER_BINARY, args, folder);
    // The output is read after the wait, when the command has written everything.
    int code = process.Wait(60s);
    return {code, process.Stdout(), process.Stderr()};
}

// Starts the server and returns its port (0 when it did not start).
uint16_t StartServer(std::unique_ptr<testsupport::Process>& process, const std::string& db,
                     const std::filesystem::path& folder, std::vector<std::string> extra = {}) {
    // Port 0 lets the system pick a free port, so servers running side by side don't collide. The
    // secret file is passed every time because serving from PostgreSQL is refused without one.
    std::vector<std::string> args = {
        "--db", db, "--port", "0", "--secret-file", (folder / "secret").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return testsupport::StartJokeserver(process, JOKESERVER_BINARY, args, folder);
}

// The joke of the day as a client sees it: the id and the GBK body.
std::string DailyJoke(const std::string& db, const std::filesystem::path& folder) {
    // Each call starts a server of its own, and its process object goes away on return. The result
    // therefore shows what a fresh start reads from the database, not what an earlier server held
    // in memory.
    std::unique_ptr<testsupport::Process> server;
    uint16_t port = StartServer(server, db, folder);
    // Failures come back as text because ASSERT macros work only in functions returning void. The
    // caller's comparison then prints the reason.
    if (port == 0) return "no server: " + server->StderrSoFar();
    auto reply = testsupport::Get(port, kDaily);
    if (!reply || reply->status != 200) return "no daily joke";
    // Joining id and body lets one string comparison check both, so a copy that kept the text but
    // renumbered the jokes would still fail.
    return reply->Header("x-joke-id") + ": " + reply->body;
}

// Pending, approved and rejected jokes beside the seed, with authors and addresses.
void AddModeratedJokes(const std::string& db) {
    // Opening the store creates the file if there is none, which several tests rely on. The store
    // is closed on return, before a command gets the file.
    SqliteStore store(db);
    auto add = [&](const std::string& text, const char* author) {
        return store.AddPending({text, DuplicateKey(text), author, "192.0.2.9", 1700000000});
    };
    // The result of add is the new joke's id, which SetStatus needs.
    store.SetStatus(add("搬家之前批准的笑话", "甲"), JokeStatus::Approved, 1700000100);
    store.SetStatus(add("搬家之前拒绝的笑话", "乙"), JokeStatus::Rejected, 1700000200);
    // Left without a decision, so each call leaves one approved, one rejected and one pending
    // joke. The counts expected further down depend on this.
    add("搬家之前待审的笑话", "丙");
}

class PostgresMove : public testsupport::PostgresDatabaseTest {
protected:
    // Must stay above sqlite_: members are initialised in the order of declaration, and sqlite_ is
    // built from this path.
    testsupport::TempDir dir_;
    std::string sqlite_ = (dir_.Path() / "jokes.db").string();
};

TEST_F(PostgresMove, TheMovedDataIsServedWithTheSameDailyJokeBothWays) {
    // A live source: the server keeps running on it during the copy.
    std::unique_ptr<testsupport::Process> source;
    // Starting the server also fills the new database with its seed jokes, so it has to come
    // before the moderated jokes are added beside them.
    ASSERT_NE(StartServer(source, sqlite_, dir_.Path()), 0) << source->StderrSoFar();
    AddModeratedJokes(sqlite_);
    std::string daily = DailyJoke(sqlite_, dir_.Path());
    ASSERT_NE(daily.find(": "), std::string::npos) << daily;
    // ApprovedJokes covers the seed and the approved joke; the 2 stands for the pending and the
    // rejected one.
    size_t jokes = SqliteStore(sqlite_, OpenMode::ExistingOnly).ApprovedJokes().size() + 2;

    std::string target = postgres_->Uri(database_);
    Outcome copied = RunCommand({"copy", "--from", sqlite_, "--to", target}, dir_.Path());
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_NE(copied.out.find("copied " + std::to_string(jokes) + " jokes"), std::string::npos)
        << copied.out;
    EXPECT_NE(copied.out.find("1 pending, 1 rejected"), std::string::npos) << copied.out;
    EXPECT_NE(copied.out.find("secret-file"), std::string::npos) << copied.out;

    // The same command a second time finds a filled target and has no --replace, so it must refuse
    // and leave the count checked below unchanged.
    Outcome again = RunCommand({"copy", "--from", sqlite_, "--to", target}, dir_.Path());
    EXPECT_EQ(again.exitCode, 1) << again.out;
    EXPECT_NE(again.err.find("already holds " + std::to_string(jokes) + " jokes; nothing copied"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(postgres_->Query(database_, "SELECT count(*) FROM jokes"), std::to_string(jokes));

    EXPECT_EQ(DailyJoke(target, dir_.Path()), daily);
    // Taken before the next post. PostgreSQL does not advance a sequence for rows inserted with
    // explicit ids, so the copy must see to it that new jokes are numbered above the copied ones.
    std::string largestCopied = postgres_->Query(database_, "SELECT max(id) FROM jokes");
    {
        // The block ends this server's process object before the copy back starts.
        std::unique_ptr<testsupport::Process> server;
        uint16_t port = StartServer(server, target, dir_.Path());
        ASSERT_NE(port, 0) << server->StderrSoFar();
        auto form = testsupport::OpenPublishForm(port);
        ASSERT_TRUE(form);
        auto posted = testsupport::PostJoke(port, *form, "搬到数据库之后的新笑话", "丁");
        ASSERT_TRUE(posted && posted->status == 200) << (posted ? posted->body : "no answer");
        // Even a rejected joke keeps its text taken, so this shows that the keys used to find
        // duplicates came across with the jokes.
        auto duplicate = testsupport::PostJoke(port, *form, "搬家之前拒绝的笑话");
        ASSERT_TRUE(duplicate);
        EXPECT_NE(duplicate->status, 200) << "a copied joke's key is taken";
    }
    // PostgreSQL writes a true boolean as "t".
    EXPECT_EQ(postgres_->Query(database_, "SELECT id > " + largestCopied +
                                              " FROM jokes WHERE text = '搬到数据库之后的新笑话'"),
              "t");

    std::string back = (dir_.Path() / "back.db").string();
    // The source is given in key=value form this time, while the copy in the other direction used
    // a URI.
    Outcome returned =
        RunCommand({"copy", "--from", postgres_->KeyValue(database_), "--to", back}, dir_.Path());
    ASSERT_EQ(returned.exitCode, 0) << returned.err;
    // The two are the accepted joke and the refused duplicate posted above: both count towards the
    // post limit.
    EXPECT_NE(returned.out.find("left the post limit's log behind (2 recent posts)"),
              std::string::npos)
        << returned.out;
    EXPECT_EQ(DailyJoke(back, dir_.Path()), daily);
    Outcome pending = RunCommand({"pending", "--db", back}, dir_.Path());
    EXPECT_NE(pending.out.find("搬到数据库之后的新笑话"), std::string::npos) << pending.out;
    EXPECT_NE(pending.out.find("搬家之前待审的笑话"), std::string::npos) << pending.out;
}

TEST_F(PostgresMove, ReplaceEmptiesATargetTheServerHasSeeded) {
    std::string target = postgres_->Uri(database_);
    {
        std::unique_ptr<testsupport::Process> server;
        // Starting the server once is enough to seed the target; nothing is posted to it.
        ASSERT_NE(StartServer(server, target, dir_.Path()), 0) << server->StderrSoFar();
    }
    AddModeratedJokes(sqlite_);
    Outcome refused = RunCommand({"copy", "--from", sqlite_, "--to", target}, dir_.Path());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("--replace"), std::string::npos) << refused.err;
    // A connection string can hold a password, so the message may name the database but must not
    // repeat the string.
    EXPECT_EQ(refused.err.find(postgres_->Uri(database_)), std::string::npos)
        << "named, not quoted: " << refused.err;

    Outcome replaced =
        RunCommand({"copy", "--replace", "--from", sqlite_, "--to", target}, dir_.Path());
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    // These are the pending and the rejected joke from the source, which shows that a copy carries
    // more than the approved ones.
    EXPECT_EQ(postgres_->Query(database_, "SELECT count(*) FROM jokes WHERE status <> 'approved'"),
              "2");
    // Seed jokes left behind in the target would take part in the choice and could change the
    // daily joke.
    EXPECT_EQ(DailyJoke(target, dir_.Path()), DailyJoke(sqlite_, dir_.Path()));
}

// The same database is the one the server reports, whatever the connection
// string; another database on the same server is another database.
TEST_F(PostgresMove, OneDatabaseIsTheSameUnderEverySpellingAndAnotherOnTheServerIsNot) {
    AddModeratedJokes(sqlite_);
    Outcome seeded =
        RunCommand({"copy", "--from", sqlite_, "--to", postgres_->Uri(database_)}, dir_.Path());
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err;
    std::string jokes = postgres_->Query(database_, "SELECT count(*) FROM jokes");

    // The two strings differ in form but lead to one database. With --replace given, the jokes
    // already there are no reason to refuse, so the refusal has to come from recognising the
    // database.
    Outcome same = RunCommand({"copy", "--from", postgres_->Uri(database_), "--to",
                               postgres_->KeyValue(database_), "--replace"},
                              dir_.Path());
    EXPECT_EQ(same.exitCode, 1) << same.out;
    EXPECT_NE(same.err.find("the same database"), std::string::npos) << same.err;

    std::string other = postgres_->CreateDatabase();
    // No --replace is needed, as the second database is new and empty. It lies on the same server,
    // so comparing servers alone would wrongly refuse this copy.
    Outcome copied = RunCommand(
        {"copy", "--from", postgres_->KeyValue(database_), "--to", postgres_->Uri(other)},
        dir_.Path());
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_EQ(postgres_->Query(other, "SELECT count(*) FROM jokes"), jokes);
    // The source must still hold its jokes after being copied.
    EXPECT_EQ(postgres_->Query(database_, "SELECT count(*) FROM jokes"), jokes);
}

// A command that must fail and leave every file as it was.
struct Refusal {
    const char* name;
    std::vector<std::string> args;  // "SOURCE" and "TARGET" stand for the two files
    bool makeTarget;                // a database a server has seeded
    const char* message;
    // Runs when the source and any target exist but before the folder is recorded, so what it
    // changes is not held against the command. Rows that need no preparation leave it null.
    void (*prepare)(const std::filesystem::path& folder) = nullptr;
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

void LinkToSource(const std::filesystem::path& folder) {
    // The link's target is relative and so resolves from the folder the link is in, to the
    // jokes.db beside it.
    std::filesystem::create_symlink("jokes.db", folder / "link.db");
}
void DamageSource(const std::filesystem::path& folder) {
    testsupport::DamageDatabaseFile(folder / "jokes.db");
}

class DataCommandRefusal : public testing::TestWithParam<Refusal> {};

// The order matters: build the files, prepare them, record the folder, run the command, compare.
// Recording any earlier would report the test's own changes as the command's.
TEST_P(DataCommandRefusal, IsClearAndChangesNothing) {
    const Refusal& c = GetParam();
    testsupport::TempDir dir;
    std::string source = (dir.Path() / "jokes.db").string();
    std::string target = (dir.Path() / "target.db").string();
    AddModeratedJokes(source);
    // One seed joke, to match "already holds 1 joke" in the table. The store is a temporary and
    // closes at the end of the statement, before the folder is recorded.
    if (c.makeTarget) SqliteStore(target).SeedIfEmpty({{"种子", "种子", "", "", 1}});
    if (c.prepare) c.prepare(dir.Path());
    std::map<std::string, std::string> before = testsupport::FolderContents(dir.Path());
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        // Just the two placeholders become absolute paths. Other arguments pass unchanged, so
        // ./jokes.db and link.db reach the command as different spellings of the source.
        args.push_back(arg == "SOURCE" ? source : arg == "TARGET" ? target : arg);
    }
    Outcome outcome = RunCommand(args, dir.Path());
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print the contents of the
    // database files on failure.
    EXPECT_TRUE(testsupport::FolderContents(dir.Path()) == before) << "a file changed or appeared";
}

// Where makeTarget is false and the row names TARGET, the file does not exist, and the folder
// check also proves that the refused command did not create it. The rows that copy a database onto
// itself pass --replace, so that a filled target can't be the reason for the refusal. The message
// is matched as a fragment, so a row needs just the part that tells its refusal from the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataCommandRefusal,
    testing::Values(Refusal{"copy into a database holding jokes",
                            {"copy", "--from", "SOURCE", "--to", "TARGET"},
                            true,
                            "target.db already holds 1 joke; nothing copied"},
                    Refusal{"copy from a missing database",
                            {"copy", "--from", "missing.db", "--to", "TARGET"},
                            false,
                            "no database at missing.db"},
                    Refusal{"copy onto itself",
                            {"copy", "--from", "SOURCE", "--to", "SOURCE", "--replace"},
                            false,
                            "the same database"},
                    Refusal{"copy onto itself spelled another way",
                            {"copy", "--from", "SOURCE", "--to", "./jokes.db", "--replace"},
                            false,
                            "the same database"},
                    Refusal{"copy onto itself through a symbolic link",
                            {"copy", "--from", "link.db", "--to", "SOURCE", "--replace"},
                            false,
                            "the same database",
                            LinkToSource},
                    Refusal{"backup of a damaged database",
                            {"backup", "--db", "SOURCE", "--to", "TARGET"},
                            false,
                            "is damaged",
                            DamageSource},
                    Refusal{"backup over a file",
                            {"backup", "--db", "SOURCE", "--to", "TARGET"},
                            true,
                            "target.db exists"},
                    Refusal{"backup of PostgreSQL",
                            {"backup", "--db", "postgresql://jokes@/jokes", "--to", "TARGET"},
                            false,
                            "pg_dump"},
                    Refusal{
                        "backup into PostgreSQL",
                        {"backup", "--db", "SOURCE", "--to", "host=/run/postgresql dbname=jokes"},
                        false,
                        "jokeserver copy"}),
    testsupport::RowName());

// Posts jokes to a running server until stopped, keeping those it acknowledged.
class Poster {
public:
    // The thread gets its own copy of the port and the form, but reaches the other members through
    // this, so a Poster must stay where it was built.
    Poster(uint16_t port, testsupport::PublishForm form)
        : thread_([this, port, form = std::move(form)] {
              for (int i = 0; !stop_; ++i) {
                  // The counter makes every text different; a repeated text would be refused as a
                  // duplicate.
                  std::string joke = "搬动数据时收到的笑话 " + std::to_string(i);
                  auto reply = testsupport::PostJoke(port, form, joke);
                  // A post without a 200 is not recorded, even if the server stored it, since
                  // nobody was told it was kept. The loop goes on with the next number and does
                  // not retry the text.
                  if (!reply || reply->status != 200) continue;
                  std::lock_guard lock(mutex_);
                  acknowledged_.push_back(joke);
              }
          }) {}
    // Covers a test that returns early from a failed ASSERT: destroying a std::thread that is
    // still joinable would end the whole program.
    ~Poster() { Stop(); }

    std::vector<std::string> Acknowledged() {
        // Returns a copy made under the lock, as the thread may be appending at the same moment.
        std::lock_guard lock(mutex_);
        return acknowledged_;
    }
    // Waits until `more` further posts are acknowledged; false at the deadline.
    bool WaitForMore(size_t more) {
        // Counts from the moment of the call, so earlier posts don't satisfy the wait.
        size_t from = Acknowledged().size();
        return testsupport::WaitFor([&] { return Acknowledged().size() >= from + more; });
    }
    // Can be called more than once: the tests call it and the destructor calls it again, when
    // joinable is already false. Once it returns, the list no longer grows.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> acknowledged_;
    std::atomic<bool> stop_{false};
    // Declared last so that the mutex, the list and the stop flag exist before the thread starts
    // using them.
    std::thread thread_;
};

// The tests moderate none of Poster's jokes, so those the server stored are all among the pending
// ones.
std::set<std::string> PendingTexts(const std::string& db) {
    std::set<std::string> texts;
    for (const StoredJoke& joke : SqliteStore(db, OpenMode::ExistingOnly).PendingJokes()) {
        texts.insert(joke.text);
    }
    return texts;
}

TEST(DataCommands, BackupWhileTheServerTakesPostsHoldsEveryAcknowledgedPost) {
    testsupport::TempDir dir;
    std::string db = (dir.Path() / "jokes.db").string();
    std::unique_ptr<testsupport::Process> server;
    // All posts come from one client, which the usual post limit would soon stop.
    uint16_t port = StartServer(server, db, dir.Path(), {"--post-limit", "1000000"});
    ASSERT_NE(port, 0) << server->StderrSoFar();
    auto form = testsupport::OpenPublishForm(port);
    ASSERT_TRUE(form);

    Poster poster(port, *form);
    ASSERT_TRUE(poster.WaitForMore(20)) << server->StderrSoFar();
    // Recorded before the backup starts, so these posts must be in it. Posts acknowledged during
    // the backup may fall on either side and are only counted.
    std::vector<std::string> before = poster.Acknowledged();
    std::string backup = (dir.Path() / "backup.db").string();
    Outcome outcome = RunCommand({"backup", "--db", db, "--to", backup}, dir.Path());
    size_t duringBackup = poster.Acknowledged().size() - before.size();
    poster.Stop();
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("backed up " + db + " to " + backup), std::string::npos)
        << outcome.out;
    std::cout << before.size() << " posts before the backup, " << duringBackup << " during it\n";

    std::set<std::string> copied = PendingTexts(backup);
    for (const std::string& joke : before) EXPECT_TRUE(copied.contains(joke)) << "lost " << joke;

    // The backup serves: a server started on it has the posts to moderate.
    std::unique_ptr<testsupport::Process> restored;
    // A start that fails shows a backup that can be read as a file but not served.
    ASSERT_NE(StartServer(restored, backup, dir.Path()), 0) << restored->StderrSoFar();
}

// A copy of a database onto itself would empty it and write back what it read
// a moment before: every post acknowledged in between would be gone, and its id
// given again to the next post.
TEST(DataCommands, CopyOntoTheServedDatabaseUnderAnotherNameLosesNoPost) {
    testsupport::TempDir dir;
    std::string db = (dir.Path() / "jokes.db").string();
    std::unique_ptr<testsupport::Process> server;
    uint16_t port = StartServer(server, db, dir.Path(), {"--post-limit", "1000000"});
    ASSERT_NE(port, 0) << server->StderrSoFar();
    auto form = testsupport::OpenPublishForm(port);
    ASSERT_TRUE(form);

    Poster poster(port, *form);
    ASSERT_TRUE(poster.WaitForMore(20)) << server->StderrSoFar();
    // The source is an absolute path and the target a relative one, both the same file. --replace
    // permits emptying the target, so recognising the file is what must stop the copy.
    Outcome outcome =
        RunCommand({"copy", "--from", db, "--to", "./jokes.db", "--replace"}, dir.Path());
    // Twenty further posts after the command show that the server can still write to its database.
    bool postedAfter = poster.WaitForMore(20);
    poster.Stop();
    // Read after Stop, so the list is final and every entry can be expected in the database.
    std::vector<std::string> acknowledged = poster.Acknowledged();
    std::set<std::string> stored = PendingTexts(db);
    size_t lost = 0;
    for (const std::string& joke : acknowledged) lost += stored.contains(joke) ? 0 : 1;
    std::cout << lost << " of " << acknowledged.size() << " acknowledged posts lost\n";

    EXPECT_TRUE(postedAfter) << server->StderrSoFar();
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out;
    EXPECT_NE(outcome.err.find("the same database"), std::string::npos) << outcome.err;
    EXPECT_EQ(lost, 0u);
}

// The restore deploy/README.md describes, with no server running: back up the
// database, then back up the backup onto it.
TEST(DataCommands, RestoringABackupOfAClosedDatabaseWorksAndLeavesOnlyTheTwoFiles) {
    testsupport::TempDir dir;
    std::string live = (dir.Path() / "live.db").string();
    std::string backup = (dir.Path() / "backup.db").string();
    AddModeratedJokes(live);

    Outcome backedUp = RunCommand({"backup", "--db", live, "--to", backup}, dir.Path());
    ASSERT_EQ(backedUp.exitCode, 0) << backedUp.err;
    // live.db still exists, so the restore needs --replace.
    Outcome restored =
        RunCommand({"backup", "--db", backup, "--to", live, "--replace"}, dir.Path());
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    std::set<std::string> names;
    for (const auto& [name, bytes] : testsupport::FolderContents(dir.Path())) names.insert(name);
    // An exact comparison: a leftover SQLite -wal, -shm or journal file beside either database
    // would fail it.
    EXPECT_EQ(names, (std::set<std::string>{"backup.db", "live.db"}));
}

// Every new SQLite file holds the submitters' addresses: private, whichever command made it.
TEST(DataCommands, NewDatabaseFilesArePrivate) {
    testsupport::TempDir dir;
    std::string source = (dir.Path() / "jokes.db").string();
    AddModeratedJokes(source);
    for (const char* command : {"copy", "backup"}) {
        std::string made = (dir.Path() / (std::string(command) + ".db")).string();
        // The two commands name their source differently: copy takes --from and backup takes --db.
        std::vector<std::string> args = {
            command, std::string(command) == "copy" ? "--from" : "--db", source, "--to", made};
        Outcome outcome = RunCommand(args, dir.Path());
        ASSERT_EQ(outcome.exitCode, 0) << command << ": " << outcome.err;
        // The mask drops bits outside the ordinary permissions. What remains must be exactly read
        // and write for the owner, 0600.
        EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << command;
    }
}

// The category commands one after another on one database, as an operator runs them.
TEST(CategoryCommands, ListAddAndCategorize) {
    testsupport::TempDir dir;
    std::string db = (dir.Path() / "jokes.db").string();
    { SqliteStore(db).SeedIfEmpty({{"一个笑话", "一个笑话", "", "", 1}}); }
    // The steps share one database and build on each other, so their order counts: "travel"
    // becomes category 8 in the second step, and later rows collide with it or use it. The limit
    // on names counts characters, not bytes: the refused name has nine, one more than allowed.
    struct Step {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* out;  // a line the output holds
        const char* err;
    } steps[] = {
        {"list", {"categories"}, 0, "1  school  校园\n", ""},
        {"add", {"category", "add", "travel", "旅行"}, 0, "added category 8  travel  旅行\n", ""},
        {"listed", {"categories"}, 0, "8  travel  旅行\n8 categories\n", ""},
        {"slug taken", {"category", "add", "travel", "旅游"}, 1, "", "exists already"},
        {"name taken", {"category", "add", "trip", "旅行"}, 1, "", "exists already"},
        {"slug not lower-case ASCII", {"category", "add", "Trip", "旅游"}, 1, "", "lower-case"},
        {"name too long", {"category", "add", "trip", "一二三四五六七八九"}, 1, "", "1 to 8"},
        {"categorize", {"categorize", "1", "travel", "school"}, 0, "joke 1 is in 旅行, 校园\n", ""},
        {"unknown slug", {"categorize", "1", "nowhere"}, 1, "", "no category \"nowhere\""},
        {"unknown joke", {"categorize", "99", "school"}, 1, "", "no joke with ID 99"},
        {"usage", {"category", "travel"}, 2, "", "category add SLUG NAME"},
    };
    for (const Step& step : steps) {
        std::vector<std::string> args = step.args;
        // Added at the end of each step's arguments, which leaves the command word and its
        // operands in front.
        args.insert(args.end(), {"--db", db});
        Outcome outcome = RunCommand(args, dir.Path());
        // Exit code 1 is a request the data did not allow; 2 is a command line that could not be
        // understood.
        EXPECT_EQ(outcome.exitCode, step.exitCode) << step.name << ": " << outcome.err;
        EXPECT_NE(outcome.out.find(step.out), std::string::npos)
            << step.name << ": " << outcome.out;
        EXPECT_NE(outcome.err.find(step.err), std::string::npos)
            << step.name << ": " << outcome.err;
    }
    // The joke was put in travel, then school, yet the ids come back ascending: school is 1 and
    // travel is 8. The later steps with an unknown slug and an unknown joke must not have altered
    // this.
    EXPECT_EQ(SqliteStore(db).ApprovedJokes().at(0).categories, (std::vector<int64_t>{1, 8}))
        << "the refused steps changed nothing";
    // The slugs given replace the joke's whole set of categories, so giving none takes it out of
    // every category.
    EXPECT_EQ(RunCommand({"categorize", "1", "--db", db}, dir.Path()).out,
              "joke 1 is in no category\n");
    EXPECT_TRUE(SqliteStore(db).ApprovedJokes().at(0).categories.empty());
}

}  // namespace
}  // namespace jokeserver
