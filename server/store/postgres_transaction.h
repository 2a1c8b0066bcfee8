// How the PostgreSQL store runs work on its connection and in transactions;
// shared by its files.
#pragma once

#include <utility>

#include "server/store/postgres_store.h"

namespace jokeserver {

// Runs work in a transaction; BEGIN, COMMIT and ROLLBACK each end at the
// deadline `next` gives as they start (a bulk write runs for longer than one).
template <typename Next, typename Work>
auto RunInTransactionEach(PostgresConnection& connection, Next&& next, Work&& work) {
    connection.Run("BEGIN", {}, next());
    try {
        auto result = work();
        connection.Run("COMMIT", {}, next());
        return result;
    } catch (...) {
        if (connection.Usable()) {
            try {
                connection.Run("ROLLBACK", {}, next());
            } catch (const StoreError&) {
                // The connection is marked broken and replaced on next use.
            }
        }
        throw;
    }
}

template <typename Work>
auto RunInTransaction(PostgresConnection& connection, Deadline deadline, Work&& work) {
    return RunInTransactionEach(
        connection, [deadline] { return deadline; }, std::forward<Work>(work));
}

template <typename Work>
auto PostgresStore::WithConnection(Work&& work) {
    std::lock_guard lock(mutex_);
    Deadline deadline = std::chrono::steady_clock::now() + timeouts_.operation;
    PostgresConnection& connection = Connection(deadline);
    try {
        return work(connection, deadline);
    } catch (const StoreError&) {
        if (!connection.Usable()) connection_.reset();
        throw;
    }
}

template <typename Work>
auto PostgresStore::InTransaction(Work&& work) {
    return WithConnection([&](PostgresConnection& connection, Deadline deadline) {
        return RunInTransaction(connection, deadline, [&] { return work(connection, deadline); });
    });
}

}  // namespace jokeserver
