/*
 * Decides whether two database names lead to one database by comparing identities, not spellings.
 * Equal strings settle it at once, and a server never matches a file. Otherwise files are compared
 * by what stat reports, and servers by a query over a new connection to each, one after the other.
 */
#include "server/store/same_database.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <utility>

#include "server/store/open_store.h"
#include "server/store/postgres_connection.h"

namespace jokeserver {
namespace {

// Covers connecting and the query for one server, so comparing two can take twice as long.
constexpr std::chrono::seconds kPostgresTimeout{10};

std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

// The cluster's system identifier (made by initdb) and the database's oid in it.
std::string PostgresIdentity(const std::string& connectionString) {
    Deadline deadline = std::chrono::steady_clock::now() + kPostgresTimeout;
    try {
        PostgresConnection connection(connectionString, deadline);
        PostgresResult result = connection.Run(
            "SELECT c.system_identifier::text || '/' || d.oid::text "
            "FROM pg_control_system() c, pg_database d WHERE d.datname = current_database()",
            {}, deadline);
        return result.Rows() == 1 ? result.Text(0, 0) : std::string();
    } catch (const StoreError& error) {
        throw StoreError(error.Kind(), DescribeDatabase(connectionString) + ": " + error.what());
    }
}

}  // namespace

bool IsSameDatabase(const std::string& first, const std::string& second) {
    if (first == second) return true;
    bool firstOnServer = IsDatabaseServer(first);
    if (firstOnServer != IsDatabaseServer(second)) return false;
    if (firstOnServer) return PostgresIdentity(first) == PostgresIdentity(second);
    auto firstFile = FileIdentity(first);
    // Two missing files would compare equal as empty optionals, so the first must exist.
    return firstFile && firstFile == FileIdentity(second);
}

}  // namespace jokeserver
