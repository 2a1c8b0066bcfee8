// The SQLite store's statements, transactions and errors, shared by its files.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/store/joke_store.h"

namespace jokeserver {

// Turns an SQLite failure into a StoreError whose kind callers can act on. Uniqueness needs the
// extended code, since the primary one says only that some constraint failed. With no connection,
// the message and kind come from the code alone.
[[noreturn]] inline void ThrowSqlite(sqlite3* db, int code, std::string_view what) {
    std::string message =
        std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    int extended = db ? sqlite3_extended_errcode(db) : code;
    if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY) {
        throw StoreError(StoreErrorKind::Duplicate, message);
    }
    // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 517 & 255 = 5, which is
    // SQLITE_BUSY.
    int primary = code & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_INTERRUPT) {
        throw StoreError(StoreErrorKind::Busy, message);
    }
    if ((extended & 0xff) == SQLITE_FULL) throw StoreError(StoreErrorKind::Full, message);
    throw StoreError(StoreErrorKind::Failure, message);
}

// Runs all statements in the string in turn and ignores rows. Those before a failing one stay in
// effect unless a transaction undoes them.
inline void Execute(sqlite3* db, const char* sql, std::string_view what) {
    int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) ThrowSqlite(db, code, what);
}

// A prepared statement with its parameters bound by position (1-based).
class Statement {
public:
    // Compiles only the first statement in the text. The length is passed along, so the view need
    // not end in a zero byte.
    Statement(sqlite3* db, std::string_view sql) : db_(db) {
        int code =
            sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
        if (code != SQLITE_OK) ThrowSqlite(db, code, "prepare");
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary string may be bound.
        Check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Bind(int index, int64_t value) {
        Check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    Statement& Bind(int index, std::optional<int64_t> value) {
        // An empty optional is stored as NULL, not as 0.
        Check(value ? sqlite3_bind_int64(statement_, index, *value)
                    : sqlite3_bind_null(statement_, index));
        return *this;
    }
    // Makes the statement ready to run again with new parameters.
    void Reset() {
        // The result is ignored, as it only repeats an error that Step has already thrown.
        // Clearing the bindings makes a parameter left out of the next run NULL instead of its
        // earlier value.
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    // Returns true while there is a row to read.
    bool Step() {
        int code = sqlite3_step(statement_);
        if (code == SQLITE_ROW) return true;
        if (code == SQLITE_DONE) return false;
        ThrowSqlite(db_, code, "step");
    }
    // NULL reads as 0 here; OptionalInt tells the two apart.
    int64_t Int(int column) { return sqlite3_column_int64(statement_, column); }
    std::optional<int64_t> OptionalInt(int column) {
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
        return Int(column);
    }
    std::string Text(int column) {
        // Copied because SQLite's pointer lasts only until the next step or reset. NULL becomes an
        // empty string.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return text ? std::string(text,
                                  static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
                    : std::string();
    }

private:
    void Check(int code) {
        if (code != SQLITE_OK) ThrowSqlite(db_, code, "bind");
    }

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Rolls back unless committed, so a failure half-way leaves nothing behind.
class Transaction {
public:
    // SQLite has no nested BEGIN, so a second Transaction on the same connection throws while one
    // is open.
    explicit Transaction(sqlite3* db) : db_(db) {
        // IMMEDIATE takes the write lock now, so the reads inside see what we then write over.
        Execute(db_, "BEGIN IMMEDIATE", "begin");
    }
    ~Transaction() {
        // Goes past Execute, because a destructor must not throw.
        if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
        Execute(db_, "COMMIT", "commit");
        // Set only after COMMIT succeeds, so a commit that throws still ends in a rollback.
        committed_ = true;
    }

private:
    sqlite3* db_;
    bool committed_ = false;
};

}  // namespace jokeserver
