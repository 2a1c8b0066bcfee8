/*
 * Runs a private PostgreSQL server for the tests and cleans up after it. The constructor makes a
 * temporary folder, forks a reaper process that watches a pipe, and only then fills the cluster,
 * appends its settings and starts it. This order matters: a constructor that throws gets no
 * destructor call, so from the fork on the reaper does the cleaning once the process ends. The
 * server programs are launched through Run, whose log files in that folder supply the text of the
 * exceptions. Queries reach the server through libpq over the socket in the same folder.
 */
#include "PostgresTestServer.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSuperuser = "jokeserver_test";

// The error_code overloads make a folder that cannot be examined count as one without the
// programs, instead of throwing during the search.
bool HasServerPrograms(const fs::path& folder) {
    std::error_code ignored;
    return fs::exists(folder / "initdb", ignored) && fs::exists(folder / "pg_ctl", ignored) &&
           fs::exists(folder / "postgres", ignored);
}

// Ids are looked up before a fork and handed to the child as plain numbers, because getpwnam may
// allocate or take locks.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Who runs the server: a system user when we are root (PostgreSQL refuses root).
std::string ServerUser() {
    // An empty name means "stay the current user"; Run and the constructor test for it with
    // empty().
    if (geteuid() != 0) return {};
    for (const char* name : {"postgres", "nobody"}) {
        if (getpwnam(name)) return name;
    }
    throw std::runtime_error("running as root and neither postgres nor nobody exists");
}

Account AccountOf(const std::string& user) {
    passwd* entry = getpwnam(user.c_str());
    if (!entry) throw std::runtime_error("no user " + user);
    return {entry->pw_uid, entry->pw_gid};
}

// In a child after fork: become the account (nothing that allocates or locks).
void BecomeAccountOrExit(const Account* account) {
    if (!account) return;
    // The groups and the group id go first: after setuid the process is no longer root and could
    // not change them.
    if (setgroups(0, nullptr) != 0 || setgid(account->gid) != 0 || setuid(account->uid) != 0) {
        _exit(125);
    }
}

// Runs the program with stdout and stderr appended to logFile; returns its exit status.
int Run(const std::vector<std::string>& args, const std::string& user, const fs::path& folder,
        const fs::path& logFile) {
    // Everything that allocates happens before the fork; the child only uses finished strings and
    // pointers. Its own failures have their own exit codes: 125 for the account, 126 for the log
    // or the folder, 127 when the program cannot be executed.
    Account account;
    if (!user.empty()) account = AccountOf(user);
    // execv wants writable char pointers. They point into these copies, which must not change once
    // argv is filled.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string log = logFile.string();
    std::string cwd = folder.string();
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Opened before the account changes, so the log needs to be writable only for the calling
        // process. Appending keeps the output of earlier runs.
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out < 0) _exit(126);
        dup2(out, 1);
        dup2(out, 2);
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, 0);
        BecomeAccountOrExit(user.empty() ? nullptr : &account);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // A signal handler may interrupt the wait; without the retry, status would be read before the
    // child has ended.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal is reported as a shell does it: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that cannot be opened gives an empty string, so an error message can include a log that
// was not written yet.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where the clusters made by initdb are kept for the next test process: its
// bootstrap costs about a second of CPU, a copy a few milliseconds. One per set
// of server programs, user and initdb arguments; none when the build gives no
// folder.
fs::path TemplateFolder([[maybe_unused]] const std::string& key) {
#ifdef QUILLOMAT_POSTGRES_TEMPLATES
    std::stringstream name;
    // The key holds slashes and a newline, so its hash serves as the folder name.
    name << "cluster-" << std::hex << std::hash<std::string>{}(key);
    return fs::path(QUILLOMAT_POSTGRES_TEMPLATES) / name.str();
#else
    return {};
#endif
}

}  // namespace

// initdb, or `cp -a` from the template when there is one (it keeps the owner,
// which must be the server's user, and the folder's mode 0700).
void PostgresTestServer::CreateCluster(const std::string& data) {
    // With "trust" no password is asked for, which is why Uri and KeyValue carry only a user. "-N"
    // keeps initdb from waiting until its files are on disk.
    const std::vector<std::string> options = {"-U", kSuperuser, "-A",          "trust",
                                              "-E", "UTF8",     "--no-locale", "-N"};
    // Whatever shapes the cluster belongs in the key; otherwise a changed option would go on using
    // an old template.
    std::string key = binaries_.string() + '\n' + runAs_;
    for (const std::string& option : options) key += ' ' + option;
    const fs::path cluster = TemplateFolder(key);
    fs::path log = folder_ / "setup.log";
    std::error_code error;
    if (!cluster.empty() && fs::exists(cluster / "PG_VERSION", error)) {
        // Run as the calling user, not runAs_: under root only root can give the copied files
        // their original owner.
        if (Run({"/bin/cp", "-a", cluster.string(), data}, "", folder_, log) == 0) return;
        // A failed copy may leave files behind, and initdb refuses a folder that is not empty.
        fs::remove_all(data, error);
    }
    std::vector<std::string> args = {(binaries_ / "initdb").string(), "-D", data};
    args.insert(args.end(), options.begin(), options.end());
    int code = Run(args, runAs_, folder_, log);
    if (code != 0)
        throw std::runtime_error("initdb failed (" + std::to_string(code) + "):\n" + ReadFile(log));
    if (cluster.empty()) return;
    // Copied aside, then renamed, so that a process copying from the template
    // never sees half of it; when another process got there first, the rename
    // fails and this copy goes.
    fs::create_directories(cluster.parent_path(), error);
    // The process id keeps parallel copies apart. Being a sibling of the template, the copy is on
    // the same file system, as a rename needs.
    const fs::path copy = cluster.string() + ".new-" + std::to_string(getpid());
    // Taken before the constructor appends to postgresql.conf and starts the server, so the
    // template holds no socket path of this folder. A failure here is not thrown, since the
    // cluster in data is already complete.
    bool copied = Run({"/bin/cp", "-a", data, copy.string()}, "", folder_, log) == 0;
    if (copied) fs::rename(copy, cluster, error);
    if (!copied || error) fs::remove_all(copy, error);
}

fs::path PostgresTestServer::FindBinaries() {
    // Set, it alone decides: a server of one's own build, or "none" to see the skips.
    if (const char* chosen = std::getenv("QUILLOMAT_POSTGRES_BIN")) {
        // A value that is not a folder with the programs gives an empty path, without falling back
        // to the searches below.
        return HasServerPrograms(chosen) ? fs::path(chosen) : fs::path();
    }
    // Debian keeps the server programs out of PATH, under /usr/lib/postgresql/VERSION/bin.
    if (const char* path = std::getenv("PATH")) {
        std::stringstream folders(path);
        std::string folder;
        while (std::getline(folders, folder, ':')) {
            if (!folder.empty() && HasServerPrograms(folder)) return folder;
        }
    }
    std::vector<fs::path> versions;
    std::error_code error;
    // If the folder does not exist, the error_code overload yields an empty range and the loop is
    // skipped.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        if (HasServerPrograms(entry.path() / "bin")) versions.push_back(entry.path() / "bin");
    }
    if (versions.empty()) return {};
    // Compares the VERSION folder above bin as a number: 9 sorts before 15, while as text "15"
    // would come before "9".
    std::sort(versions.begin(), versions.end(), [](const fs::path& a, const fs::path& b) {
        return std::atoi(a.parent_path().filename().c_str()) <
               std::atoi(b.parent_path().filename().c_str());
    });
    return versions.back();
}

// Resolving pg_ctl itself, not just its folder, follows a symbolic link in PATH to the real
// installation, where the sibling programs and ../lib are looked up. canonical throws when pg_ctl
// does not exist.
PostgresTestServer::PostgresTestServer(const fs::path& binaries)
    : binaries_(fs::canonical(binaries / "pg_ctl").parent_path()), runAs_(ServerUser()) {
    std::string pattern = (fs::temp_directory_path() / "jokeserver-pg-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder for its owner alone, hence
    // the chown below when another user runs the server.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    if (!runAs_.empty()) {
        Account account = AccountOf(runAs_);
        if (chown(folder_.c_str(), account.uid, account.gid) != 0) {
            throw std::runtime_error("cannot hand " + folder_.string() + " to " + runAs_);
        }
    }

    // Whatever happens to this process, even SIGKILL, a child of ours notices
    // the pipe closing and stops the server and removes the folder.
    int ends[2];
    // Close-on-exec matters: a server started through Run would otherwise inherit the writing end
    // and hold it open, and the reaper would never see the pipe close.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    Account account;
    if (!runAs_.empty()) account = AccountOf(runAs_);
    std::string pgCtl = (binaries_ / "pg_ctl").string();
    std::string data = (folder_ / "data").string();
    std::string folder = folder_.string();
    const char* stopArgs[] = {pgCtl.c_str(), "stop",      "-D", data.c_str(),
                              "-m",          "immediate", "-s", nullptr};
    const char* removeArgs[] = {"/bin/rm", "-rf", folder.c_str(), nullptr};
    bool asUser = !runAs_.empty();
    pid_t reaper = fork();
    if (reaper < 0) throw std::runtime_error("fork failed");
    if (reaper == 0) {
        // In a session of its own the reaper is not hit by a Ctrl+C in the terminal that ends the
        // tests.
        setsid();
        int keep = ends[0];
        // This also closes the reaper's own copy of the writing end, without which its read would
        // wait forever.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keep) close(fd);
        }
        char byte;
        // Zero means that the last writing end is closed. An interrupted read returns -1 and is
        // tried again.
        while (read(keep, &byte, 1) != 0) {
        }
        // execv replaces the process, so stopping needs a second child. It alone drops to the
        // server's account; the reaper keeps its rights for removing the folder.
        pid_t stopper = fork();
        if (stopper == 0) {
            int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, 1);
            dup2(devNull, 2);
            BecomeAccountOrExit(asUser ? &account : nullptr);
            execv(stopArgs[0], const_cast<char**>(stopArgs));
            _exit(127);
        }
        // The server must be down before its folder is removed. After a normal exit both commands
        // find nothing left to do.
        if (stopper > 0) waitpid(stopper, nullptr, 0);
        execv(removeArgs[0], const_cast<char**>(removeArgs));
        _exit(127);
    }
    close(ends[0]);
    reaperPipe_ = ends[1];

    CreateCluster(data);
    // Preloaded only if the library is there, because PostgreSQL does not start when a preload
    // library is missing.
    statementStatistics_ = fs::exists(binaries_.parent_path() / "lib" / "pg_stat_statements.so");
    {
        // Appended, since the last value of a setting wins. The block closes the file, and so
        // flushes it, before Start lets the server read it.
        std::ofstream conf(folder_ / "data" / "postgresql.conf", std::ios::app);
        conf << "\n# Tests: no TCP, the socket in the test folder, speed over durability of the "
                "OS.\n"
             << "listen_addresses = ''\n"
             << "unix_socket_directories = '" << folder << "'\n"
             << "fsync = off\nfull_page_writes = off\n"
             << "shared_buffers = 16MB\nmax_connections = 60\n";
        if (statementStatistics_) conf << "shared_preload_libraries = 'pg_stat_statements'\n";
    }
    Start();
}

PostgresTestServer::~PostgresTestServer() {
    try {
        // RunPgCtl may throw, and an exception leaving a destructor would end the process.
        // "immediate" skips the clean shutdown, as the data is deleted next.
        if (running_) RunPgCtl("stop", "immediate");
    } catch (const std::exception&) {
        // The reaper stops it.
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    // Closed last: this wakes the reaper, which then deals with whatever is left.
    if (reaperPipe_ >= 0) close(reaperPipe_);
}

void PostgresTestServer::RunPgCtl(const std::string& action, const std::string& mode) {
    fs::path log = folder_ / "pg_ctl.log";
    std::vector<std::string> args = {(binaries_ / "pg_ctl").string(),
                                     action,
                                     "-D",
                                     (folder_ / "data").string(),
                                     "-w",
                                     "-t",
                                     "60"};
    // mode counts only for stopping. On start, "-l" sends the server's own output to server.log,
    // apart from what pg_ctl prints.
    if (action == "start") {
        args.insert(args.end(), {"-l", (folder_ / "server.log").string()});
    } else {
        args.insert(args.end(), {"-m", mode});
    }
    int code = Run(args, runAs_, folder_, log);
    if (code != 0) {
        throw std::runtime_error("pg_ctl " + action + " failed (" + std::to_string(code) + "):\n" +
                                 ReadFile(log) + ReadFile(folder_ / "server.log"));
    }
}

void PostgresTestServer::Stop() {
    RunPgCtl("stop", "fast");
    // Reached only when pg_ctl succeeded; after a failure running_ stays true and the destructor
    // tries again.
    running_ = false;
}

void PostgresTestServer::Start() {
    RunPgCtl("start", "");
    running_ = true;
}

std::string PostgresTestServer::CreateDatabase() {
    // The counter moves before the query, so a name is not used twice on this server even if
    // creation fails. The first is jokes_1.
    std::string name = "jokes_" + std::to_string(++nextDatabase_);
    Query("postgres", "CREATE DATABASE " + name);
    return name;
}

std::string PostgresTestServer::Uri(const std::string& database) const {
    // No host stands between the slashes; libpq takes a host value that starts with a slash as the
    // socket's folder.
    return "postgresql:///" + database + "?host=" + folder_.string() + "&user=" + kSuperuser;
}

std::string PostgresTestServer::KeyValue(const std::string& database) const {
    return "host=" + folder_.string() + " user=" + std::string(kSuperuser) + " dbname=" + database;
}

std::string PostgresTestServer::Query(const std::string& database, const std::string& sql) const {
    PGconn* connection = PQconnectdb(KeyValue(database).c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish, which a failed
        // connection needs too.
        std::string message = PQerrorMessage(connection);
        PQfinish(connection);
        throw std::runtime_error("cannot connect to the test server: " + message);
    }
    PGresult* result = PQexec(connection, sql.c_str());
    ExecStatusType status = PQresultStatus(result);
    std::string value;
    std::string error;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        error = PQresultErrorMessage(result);
    } else if (PQntuples(result) > 0 && PQnfields(result) > 0) {
        // Copied before PQclear frees it. An SQL NULL also reads as "".
        value = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
    PQfinish(connection);
    if (!error.empty()) throw std::runtime_error(sql + ": " + error);
    return value;
}

PostgresTestServer* SharedPostgres() {
    // Initialised once, so a missing installation is remembered as null. If the constructor
    // throws, the next call tries again.
    static std::unique_ptr<PostgresTestServer> server = [] {
        fs::path binaries = PostgresTestServer::FindBinaries();
        return binaries.empty() ? nullptr : std::make_unique<PostgresTestServer>(binaries);
    }();
    return server.get();
}

}  // namespace testsupport
