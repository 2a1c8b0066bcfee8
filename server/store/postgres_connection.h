// One libpq connection whose every wait (connecting, each query) ends at a
// deadline, so a database that went away can't hold a request past its time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/joke_store.h"

struct pg_conn;
struct pg_result;

namespace jokeserver {

using Deadline = std::chrono::steady_clock::time_point;

// A query's rows as text; NULL reads as "".
class PostgresResult {
public:
    explicit PostgresResult(pg_result* result);
    ~PostgresResult();
    PostgresResult(PostgresResult&& other) noexcept;
    PostgresResult& operator=(PostgresResult&&) = delete;
    PostgresResult(const PostgresResult&) = delete;

    int Rows() const;
    std::string Text(int row, int column) const;
    int64_t Int(int row, int column) const;
    // The number of rows an INSERT, UPDATE or DELETE touched.
    int64_t AffectedRows() const;

private:
    pg_result* result_;
};

class PostgresConnection {
public:
    // Connects; throws StoreError (Unavailable when the server can't be reached
    // or refuses for now, Failure for a bad connection string or login).
    PostgresConnection(const std::string& connectionString, Deadline deadline);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // Runs one statement with text parameters ($1, $2, ...) and returns its
    // rows; throws StoreError with the kind taken from the SQLSTATE.
    PostgresResult Run(std::string_view sql, const std::vector<std::string>& params,
                       Deadline deadline);
    // Runs a script of several statements without parameters (schema files).
    void RunScript(std::string_view sql, Deadline deadline);

    // Whether the connection is still usable; false after a lost connection or
    // a timed-out query, whose outcome is unknown.
    bool Usable() const;

private:
    PostgresResult Collect(std::string_view what, Deadline deadline);
    void WaitForSocket(bool forWriting, Deadline deadline, std::string_view what);
    [[noreturn]] void Lost(std::string_view what, const std::string& reason);

    pg_conn* connection_ = nullptr;
    bool broken_ = false;
};

// Returns the connection string's target without its password ("database
// jokes on /run/postgresql as jokeserver"), for messages; nullopt when libpq
// can't parse it.
std::optional<std::string> DescribePostgresTarget(const std::string& connectionString);

// Whether --db names a PostgreSQL database rather than an SQLite file: a
// postgresql:// or postgres:// URI, or a key=value string libpq accepts.
bool IsPostgresConnectionString(const std::string& value);

}  // namespace jokeserver
