/*
 * Runs statements on a PostgreSQL server through libpq's asynchronous calls, so that each wait on
 * the socket ends at the caller's deadline. The constructor drives the connection until it is
 * ready; after that, Run and RunScript send a statement and Collect reads all its results,
 * returning the last or throwing the first error as a StoreError. A timeout or a lost connection
 * marks the object broken for good, and the owner has to ask Usable() before using it again.
 */
#include "server/store/postgres_connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <utility>

namespace jokeserver {
namespace {

std::string Trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The kind of a failed statement, from its SQLSTATE.
StoreErrorKind KindOf(std::string_view state) {
    // A unique constraint was violated.
    if (state == "23505") return StoreErrorKind::Duplicate;
    // Serialisation failure, deadlock, lock not available, statement timeout:
    // the same request may well work a moment later.
    if (state == "40001" || state == "40P01" || state == "55P03" || state == "57014") {
        return StoreErrorKind::Busy;
    }
    // Must come before the test for the prefix "53" below, which would turn a full disk into
    // Unavailable.
    if (state == "53100") return StoreErrorKind::Full;  // disk full
    // Connection exceptions, shutdown, start-up, too many connections, out of
    // resources: the server is away or full for now.
    if (state.starts_with("08") || state.starts_with("53") || state == "57P01" ||
        state == "57P02" || state == "57P03") {
        return StoreErrorKind::Unavailable;
    }
    return StoreErrorKind::Failure;
}

// A string libpq can't parse, a refused login or a missing database stays
// wrong; anything else (no server yet, starting up, full) may pass.
StoreErrorKind ConnectFailureKind(const std::string& connectionString, const std::string& reason) {
    char* error = nullptr;
    // Parsed only to learn whether libpq understands the string; the options are freed at once.
    PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), &error);
    PQfreemem(error);
    if (!options) return StoreErrorKind::Failure;
    PQconninfoFree(options);
    bool lasting = reason.find("authentication") != std::string::npos ||
                   reason.find("does not exist") != std::string::npos ||
                   reason.find("password") != std::string::npos;
    return lasting ? StoreErrorKind::Failure : StoreErrorKind::Unavailable;
}

void IgnoreNotice(void*, const char*) {
    // Notices ("relation already exists, skipping") are not errors; stderr is for those.
}

}  // namespace

PostgresResult::PostgresResult(pg_result* result) : result_(result) {}

PostgresResult::~PostgresResult() {
    PQclear(result_);
}

// The source is left with null, which PQclear ignores, so the result is freed once.
PostgresResult::PostgresResult(PostgresResult&& other) noexcept
    : result_(std::exchange(other.result_, nullptr)) {}

int PostgresResult::Rows() const {
    return result_ ? PQntuples(result_) : 0;
}

std::string PostgresResult::Text(int row, int column) const {
    // SQL NULL and an empty string both come out as "", and Int makes 0 of either.
    if (!result_ || PQgetisnull(result_, row, column)) return {};
    return std::string(PQgetvalue(result_, row, column),
                       static_cast<size_t>(PQgetlength(result_, row, column)));
}

int64_t PostgresResult::Int(int row, int column) const {
    std::string text = Text(row, column);
    return text.empty() ? 0 : std::stoll(text);
}

int64_t PostgresResult::AffectedRows() const {
    const char* count = result_ ? PQcmdTuples(result_) : "";
    // libpq gives "" for a command that has no row count, which reads as 0.
    return *count ? std::stoll(count) : 0;
}

PostgresConnection::PostgresConnection(const std::string& connectionString, Deadline deadline) {
    // Our own text is UTF-8 whatever the server's default; the name shows in pg_stat_activity.
    const char* keys[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
    const char* values[] = {connectionString.c_str(), "UTF8", "jokeserver", nullptr};
    // The final 1 lets "dbname" hold a whole connection string, which libpq expands. Later keys
    // override what it sets, so UTF8 wins over an encoding named there, while the fallback name
    // yields to an application_name.
    connection_ = PQconnectStartParams(keys, values, 1);
    if (!connection_) throw StoreError(StoreErrorKind::Failure, "out of memory for a connection");
    PQsetNoticeProcessor(connection_, IgnoreNotice, nullptr);
    // libpq wants the first wait to be for writing, before PQconnectPoll is called at all.
    PostgresPollingStatusType status =
        PQstatus(connection_) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    try {
        while (status != PGRES_POLLING_OK) {
            if (status == PGRES_POLLING_FAILED) {
                std::string reason = Trimmed(PQerrorMessage(connection_));
                throw StoreError(ConnectFailureKind(connectionString, reason),
                                 "cannot connect: " + reason);
            }
            WaitForSocket(status == PGRES_POLLING_WRITING, deadline, "connecting");
            status = PQconnectPoll(connection_);
        }
    } catch (...) {
        // The destructor doesn't run for an object whose constructor throws, so the connection has
        // to be closed here.
        PQfinish(connection_);
        connection_ = nullptr;
        throw;
    }
}

PostgresConnection::~PostgresConnection() {
    PQfinish(connection_);
}

bool PostgresConnection::Usable() const {
    // After a timeout libpq may still report a good connection, but a late answer to the old
    // statement could be taken for the next one's; broken_ rules that out.
    return !broken_ && PQstatus(connection_) == CONNECTION_OK;
}

void PostgresConnection::Lost(std::string_view what, const std::string& reason) {
    broken_ = true;
    throw StoreError(StoreErrorKind::Unavailable,
                     std::string(what) + ": connection to the database lost: " + reason);
}

void PostgresConnection::WaitForSocket(bool forWriting, Deadline deadline, std::string_view what) {
    for (;;) {
        // Worked out anew in each round, so a poll cut short by a signal doesn't extend the
        // deadline. Less than a whole millisecond left counts as none.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            broken_ = true;
            throw StoreError(StoreErrorKind::Unavailable,
                             std::string(what) + ": the database did not answer in time");
        }
        // Asked for on each round, since libpq may change sockets while it connects, for example
        // when it tries another host.
        pollfd waiting{PQsocket(connection_), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
        if (waiting.fd < 0) Lost(what, "no socket");
        int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready > 0) return;
        if (ready < 0 && errno != EINTR) Lost(what, "poll failed");
    }
}

PostgresResult PostgresConnection::Collect(std::string_view what, Deadline deadline) {
    // Read every result; the last one is the answer, the first error wins.
    PGresult* answer = nullptr;
    PGresult* error = nullptr;
    for (;;) {
        // Wait only while libpq has no complete result: one already in its buffer would bring no
        // further bytes to wake poll.
        while (PQisBusy(connection_)) {
            WaitForSocket(false, deadline, what);
            if (!PQconsumeInput(connection_)) {
                PQclear(answer);
                PQclear(error);
                Lost(what, Trimmed(PQerrorMessage(connection_)));
            }
        }
        // Results are read until null even after an error, because libpq accepts no new statement
        // before that.
        PGresult* result = PQgetResult(connection_);
        if (!result) break;
        ExecStatusType status = PQresultStatus(result);
        bool failed =
            status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY;
        if (failed && !error) {
            error = result;
        } else if (!failed) {
            // Each result belongs to this function until it is returned, so the one being replaced
            // is freed.
            PQclear(answer);
            answer = result;
        } else {
            PQclear(result);
        }
    }
    if (!error) return PostgresResult(answer);
    PQclear(answer);
    // The message and the SQLSTATE point into the error result, so both are used before it is
    // cleared.
    std::string message = std::string(what) + ": " + Trimmed(PQresultErrorMessage(error));
    const char* state = PQresultErrorField(error, PG_DIAG_SQLSTATE);
    StoreErrorKind kind = KindOf(state ? state : "");
    PQclear(error);
    // An error may also end the session, as a server shutdown does. The state of the connection
    // then outweighs the SQLSTATE, and the caller learns that it has to reconnect.
    if (PQstatus(connection_) != CONNECTION_OK) {
        broken_ = true;
        kind = StoreErrorKind::Unavailable;
    }
    throw StoreError(kind, message);
}

PostgresResult PostgresConnection::Run(std::string_view sql, const std::vector<std::string>& params,
                                       Deadline deadline) {
    // A string_view need not end in a zero byte, which libpq requires, hence the copy.
    std::string statement(sql);
    std::vector<const char*> values;
    for (const std::string& param : params) {
        // Text parameters go to libpq as C strings: a zero byte would end one
        // early, and the statement would run with another value than ours.
        if (param.find('\0') != std::string::npos) {
            throw StoreError(StoreErrorKind::Failure, "a text parameter holds a zero byte");
        }
        // These pointers borrow from params, which outlives the send. With no types given, the
        // server infers them from the statement.
        values.push_back(param.c_str());
    }
    if (!PQsendQueryParams(connection_, statement.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0)) {
        Lost("query", Trimmed(PQerrorMessage(connection_)));
    }
    return Collect("query", deadline);
}

void PostgresConnection::RunScript(std::string_view sql, Deadline deadline) {
    std::string script(sql);
    // PQsendQuery takes several statements separated by semicolons, which PQsendQueryParams
    // refuses; in return there are no parameters.
    if (!PQsendQuery(connection_, script.c_str())) {
        Lost("script", Trimmed(PQerrorMessage(connection_)));
    }
    // The results are dropped; the call is there to wait for the end and to throw the script's
    // first error.
    Collect("script", deadline);
}

std::optional<std::string> DescribePostgresTarget(const std::string& connectionString) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), &error);
    PQfreemem(error);
    if (!options) return std::nullopt;
    std::string database, host, port, user;
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        // libpq lists every option it knows, with a null value for those not set.
        if (!option->val) continue;
        std::string_view key = option->keyword;
        if (key == "dbname") database = option->val;
        // host wins over hostaddr whichever comes first in the list.
        if (key == "host" || (key == "hostaddr" && host.empty())) host = option->val;
        if (key == "port") port = option->val;
        if (key == "user") user = option->val;
    }
    PQconninfoFree(options);
    // "host=db port=5433 user=app dbname=jokes" becomes "PostgreSQL database jokes on db port 5433
    // as app". The password is never copied.
    std::string text = "PostgreSQL database " + (database.empty() ? "(default)" : database);
    text += " on " + (host.empty() ? "the default socket" : host);
    if (!port.empty()) text += " port " + port;
    if (!user.empty()) text += " as " + user;
    return text;
}

bool IsPostgresConnectionString(const std::string& value) {
    // The prefix is enough, so a malformed address fails as a connection instead of being opened
    // as a file of that name.
    if (value.starts_with("postgresql://") || value.starts_with("postgres://")) return true;
    // A file name has no "key=value"; a connection string has nothing else.
    if (value.find('=') == std::string::npos) return false;
    char* error = nullptr;
    // libpq refuses keywords it doesn't know, so a file called "my=jokes.db" still counts as a
    // file.
    PQconninfoOption* options = PQconninfoParse(value.c_str(), &error);
    PQfreemem(error);
    if (!options) return false;
    PQconninfoFree(options);
    return true;
}

}  // namespace jokeserver
