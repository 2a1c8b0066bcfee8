// How the PostgreSQL store runs work on its connection and in transactions;
// shared by its files.
#pragma once

#include "server/store/postgres_store.h"

namespace jokeserver {

template <typename Work>
auto RunInTransaction(PostgresConnection& connection, Deadline deadline, Work&& work) {
    connection.Run("BEGIN", {}, deadline);
    try {
        auto result = work();
        connection.Run("COMMIT", {}, deadline);
        return result;
    } catch (...) {
        if (connection.Usable()) {
            try {
                connection.Run("ROLLBACK", {}, deadline);
            } catch (const StoreError&) {
                // The connection is marked broken and replaced on next use.
            }
        }
        throw;
    }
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
