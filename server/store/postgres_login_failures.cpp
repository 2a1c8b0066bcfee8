// The PostgreSQL store's count of failed moderator logins (SharedLoginLog).
#include "server/store/postgres_search_index.h"
#include "server/store/postgres_store.h"
#include "server/store/postgres_transaction.h"

namespace jokeserver {
namespace {

// How often one server deletes the counts of every key it no longer needs.
constexpr int64_t kLoginPrunePeriodMs = 60000;

}  // namespace

std::vector<LoginFailureCount> PostgresStore::LoginFailures(const std::vector<std::string>& keys) {
    return WithConnection([&](PostgresConnection& connection, Deadline deadline) {
        PostgresResult rows = connection.Run(
            "SELECT k.key, coalesce(f.failures, 0), coalesce(f.last_failure, 0) "
            "FROM unnest($1::text[]) WITH ORDINALITY AS k(key, place) "
            "LEFT JOIN login_failures f ON f.key = k.key ORDER BY k.place",
            {PostgresTextArray(keys)}, deadline);
        std::vector<LoginFailureCount> counts;
        for (int row = 0; row < rows.Rows(); ++row) {
            counts.push_back({static_cast<unsigned>(rows.Int(row, 1)), rows.Int(row, 2)});
        }
        return counts;
    });
}

void PostgresStore::RecordLoginFailure(const std::vector<std::string>& keys, int64_t nowMs,
                                       int64_t forgetMs, size_t maxKeys) {
    const std::string now = std::to_string(nowMs);
    const std::string forgotten = std::to_string(nowMs - forgetMs);
    WithConnection([&](PostgresConnection& connection, Deadline deadline) {
        if (nowMs - lastLoginPruneMs_ >= kLoginPrunePeriodMs) {
            connection.Run("DELETE FROM login_failures WHERE last_failure <= $1", {forgotten},
                           deadline);
            // A flood of made-up names within the forgetting time: the keys
            // that failed least recently go first.
            connection.Run(
                "DELETE FROM login_failures WHERE key IN (SELECT key FROM "
                "login_failures ORDER BY last_failure DESC OFFSET $1)",
                {std::to_string(maxKeys)}, deadline);
            lastLoginPruneMs_ = nowMs;
        }
        // One statement: the row's lock orders the servers' failures, so each
        // one counts, whichever server it was on. Keys in one order in every
        // statement, so two never wait on each other.
        connection.Run(
            "INSERT INTO login_failures (key, failures, last_failure) "
            "SELECT key, 1, $2::bigint FROM unnest($1::text[]) AS k(key) ORDER BY key "
            "ON CONFLICT (key) DO UPDATE SET "
            "failures = CASE WHEN login_failures.last_failure <= $3::bigint THEN 1 "
            "ELSE login_failures.failures + 1 END, "
            "last_failure = greatest(login_failures.last_failure, excluded.last_failure)",
            {PostgresTextArray(keys), now, forgotten}, deadline);
    });
}

void PostgresStore::ClearLoginFailures(const std::vector<std::string>& keys) {
    WithConnection([&](PostgresConnection& connection, Deadline deadline) {
        connection.Run("DELETE FROM login_failures WHERE key = ANY($1::text[])",
                       {PostgresTextArray(keys)}, deadline);
    });
}

}  // namespace jokeserver
