// A real PostgreSQL server for tests: initdb into a temporary folder, pg_ctl
// start with its Unix socket in that folder and no TCP port, stopped and
// removed at the end. Under root it runs as an unprivileged system user.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

class PostgresTestServer {
public:
    // Returns the folder holding initdb, pg_ctl and postgres (QUILLOMAT_POSTGRES_BIN,
    // else PATH, else the newest /usr/lib/postgresql/*/bin), or an empty path
    // when the server programs are not installed.
    static std::filesystem::path FindBinaries();

    // Creates and starts a cluster; throws std::runtime_error with the log on failure.
    explicit PostgresTestServer(const std::filesystem::path& binaries);
    ~PostgresTestServer();
    PostgresTestServer(const PostgresTestServer&) = delete;
    PostgresTestServer& operator=(const PostgresTestServer&) = delete;

    // pg_ctl stop (fast: open connections are cut) and start again; both wait.
    void Stop();
    void Start();

    // Creates a new empty database and returns its name.
    std::string CreateDatabase();
    // postgresql:///NAME?host=SOCKETDIR&user=USER
    std::string Uri(const std::string& database) const;
    // host=SOCKETDIR user=USER dbname=NAME
    std::string KeyValue(const std::string& database) const;
    // Runs SQL on a connection of its own and returns the first column of the
    // first row ("" when none); throws std::runtime_error on an SQL error.
    std::string Query(const std::string& database, const std::string& sql) const;
    // Whether pg_stat_statements is loaded (CREATE EXTENSION works in any database).
    bool HasStatementStatistics() const { return statementStatistics_; }

    const std::filesystem::path& Folder() const { return folder_; }

private:
    void CreateCluster(const std::string& data);
    void RunPgCtl(const std::string& action, const std::string& extra);

    std::filesystem::path binaries_;
    std::filesystem::path folder_;
    std::string runAs_;  // user name when started by root, else empty
    bool running_ = false;
    bool statementStatistics_ = false;
    int reaperPipe_ = -1;
    int nextDatabase_ = 0;
};

// The PostgreSQL server shared by the tests of this process, started on first
// use and stopped at exit; null when the programs are not installed.
PostgresTestServer* SharedPostgres();

}  // namespace testsupport
