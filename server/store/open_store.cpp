/*
 * Chooses between the PostgreSQL and SQLite stores by the form of the database string, with one
 * shared test so that opening and describing agree.
 */
#include "server/store/open_store.h"

#include "server/store/postgres_connection.h"
#include "server/store/postgres_store.h"
#include "server/store/sqlite_store.h"

namespace jokeserver {

std::unique_ptr<JokeStore> OpenStore(const std::string& database, OpenMode mode) {
    if (IsPostgresConnectionString(database)) {
        return std::make_unique<PostgresStore>(database, PostgresTimeouts{}, mode);
    }
    return std::make_unique<SqliteStore>(database, mode);
}

bool IsDatabaseServer(const std::string& database) {
    return IsPostgresConnectionString(database);
}

std::string DescribeDatabase(const std::string& database) {
    if (!IsPostgresConnectionString(database)) return database;
    return DescribePostgresTarget(database).value_or("the PostgreSQL database");
}

}  // namespace jokeserver
