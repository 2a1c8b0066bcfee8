/*
 * Turns rows of the jokes and moderation tables into records, and runs the statements that decide
 * jokes and keep moderators and their sessions. The store's methods here pass a lambda to
 * WithConnection or InTransaction, which hand it the connection and the deadline; methods with
 * several statements that must agree take InTransaction. Rows are read by column position, so a
 * SELECT list and its reader have to change together. A decision goes through Moderate, which
 * changes the joke's row first, then its search rows, then the decision log, in one transaction.
 */
#include "server/store/postgres_moderation.h"

#include "server/store/joke_status.h"
#include "server/store/postgres_search_index.h"
#include "server/store/postgres_transaction.h"

namespace jokeserver {

// Positions 0 to 7 follow kPostgresJokeColumns, so a column put in the middle there shifts the
// ones after it here. A NULL decided_at or retracted_at arrives as 0 through the coalesce in that
// list. Categories are not filled in; callers that need them run ReadPostgresCategories on the
// result.
std::vector<StoredJoke> ReadPostgresJokes(const PostgresResult& rows) {
    std::vector<StoredJoke> jokes;
    jokes.reserve(static_cast<size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) {
        StoredJoke joke;
        joke.id = rows.Int(row, 0);
        joke.text = rows.Text(row, 1);
        joke.author = rows.Text(row, 2);
        joke.status = StatusFromName(rows.Text(row, 3));
        joke.submittedAt = rows.Int(row, 4);
        joke.decidedAt = rows.Int(row, 5);
        joke.submitterAddress = rows.Text(row, 6);
        joke.retractedAt = rows.Int(row, 7);
        jokes.push_back(std::move(joke));
    }
    return jokes;
}

// Keeps NULL apart from a stored 0: "" gives nullopt, "0" gives 0. A copy needs the difference,
// since a seeded joke is stored with decided_at 0 while a pending one has NULL.
std::optional<int64_t> OptionalInt(const PostgresResult& rows, int row, int column) {
    std::string text = rows.Text(row, column);
    if (text.empty()) return std::nullopt;
    return rows.Int(row, column);
}

namespace {

// Ends before any WHERE or ORDER BY, so callers append their own. The column order is the one
// ReadDecisions takes.
constexpr const char* kDecisionColumns =
    "SELECT id, joke_id, action, moderator, decided_at, client, text_before, text_after "
    "FROM moderation_decisions";

// The braces fill DecisionRecord by position, so the order of its members, of these reads and of
// kDecisionColumns must be the same.
std::vector<DecisionRecord> ReadDecisions(const PostgresResult& rows) {
    std::vector<DecisionRecord> decisions;
    for (int row = 0; row < rows.Rows(); ++row) {
        decisions.push_back({rows.Int(row, 0), rows.Int(row, 1), rows.Text(row, 2),
                             rows.Text(row, 3), rows.Int(row, 4), rows.Text(row, 5),
                             rows.Text(row, 6), rows.Text(row, 7)});
    }
    return decisions;
}

// Expects name, password_hash, created_at in that order, as the queries that feed it select them.
std::vector<ModeratorRecord> ReadModerators(const PostgresResult& rows) {
    std::vector<ModeratorRecord> moderators;
    for (int row = 0; row < rows.Rows(); ++row) {
        moderators.push_back({rows.Text(row, 0), rows.Text(row, 1), rows.Int(row, 2)});
    }
    return moderators;
}

}  // namespace

// Two statements, which agree with each other only when the caller's transaction reads from one
// snapshot; ReadContents sets that up before it calls this.
void ReadPostgresModerationContents(PostgresConnection& connection, StoreContents& contents,
                                    Deadline deadline) {
    contents.moderators = ReadModerators(connection.Run(
        "SELECT name, password_hash, created_at FROM moderators ORDER BY name", {}, deadline));
    contents.decisions =
        ReadDecisions(connection.Run(std::string(kDecisionColumns) + " ORDER BY id", {}, deadline));
}

// Plain inserts, with no handling of rows that already exist: WriteContents empties both tables
// before it calls this.
void WritePostgresModerationContents(PostgresConnection& connection, const StoreContents& contents,
                                     Deadline deadline) {
    for (const ModeratorRecord& row : contents.moderators) {
        connection.Run(
            "INSERT INTO moderators (name, password_hash, created_at) VALUES ($1, $2, $3)",
            {row.name, row.passwordHash, std::to_string(row.createdAt)}, deadline);
    }
    // Each decision keeps its id, which goes round the sequence, so the sequence is moved
    // afterwards. With copied ids up to 41 it is set to 41 and the next decision gets 42. With no
    // decisions max(id) is NULL, and greatest(0, 1) gives 1, as a sequence does not take 0 by
    // default.
    for (const DecisionRecord& row : contents.decisions) {
        connection.Run(
            "INSERT INTO moderation_decisions (id, joke_id, action, moderator, decided_at, client, "
            "text_before, text_after) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
            {std::to_string(row.id), std::to_string(row.jokeId), row.action, row.moderator,
             std::to_string(row.decidedAt), row.client, row.textBefore, row.textAfter},
            deadline);
    }
    // New decisions get ids past the copied ones.
    connection.Run(
        "SELECT setval(pg_get_serial_sequence('moderation_decisions', 'id'), "
        "greatest((SELECT coalesce(max(id), 0) FROM moderation_decisions), 1))",
        {}, deadline);
}

// The latest retraction comes first; of two at the same time, the higher id.
std::vector<StoredJoke> PostgresStore::RetractedJokes() {
    return InTransaction([](PostgresConnection& connection, Deadline deadline) {
        // Has to be the first statement: PostgreSQL refuses a new isolation level once a query has
        // run in the transaction. With it the categories read below belong to the same snapshot as
        // the jokes.
        connection.Run("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY", {}, deadline);
        std::vector<StoredJoke> jokes = ReadPostgresJokes(connection.Run(
            std::string(kPostgresJokeColumns) +
                " FROM jokes WHERE status = 'retracted' ORDER BY retracted_at DESC, id DESC",
            {}, deadline));
        ReadPostgresCategories(connection, jokes, deadline);
        return jokes;
    });
}

// Finds a joke whatever its status, pending and retracted ones included, and gives nullopt when no
// row has the id.
std::optional<StoredJoke> PostgresStore::FindJoke(int64_t id) {
    return InTransaction([id](PostgresConnection& connection, Deadline deadline) {
        connection.Run("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY", {}, deadline);
        std::vector<StoredJoke> jokes = ReadPostgresJokes(
            connection.Run(std::string(kPostgresJokeColumns) + " FROM jokes WHERE id = $1",
                           {std::to_string(id)}, deadline));
        // The return type is spelled out because both returns of the lambda must have one type for
        // it to be deduced.
        if (jokes.empty()) return std::optional<StoredJoke>();
        ReadPostgresCategories(connection, jokes, deadline);
        return std::optional<StoredJoke>(jokes.front());
    });
}

// Makes one decision and tells how it ended: Done with the new status, AlreadyDecided with the
// status the joke has now, or NotFound. The first statement both checks and changes the row, and
// its lock lasts until the transaction ends, so the index and the log below are written for the
// state it set.
ModerationResult PostgresStore::Moderate(const ModerationRequest& request) {
    return InTransaction([&](PostgresConnection& connection, Deadline deadline) {
        const std::string id = std::to_string(request.jokeId);
        // move.from is the status the joke must still have, move.to the one it gets. From pending
        // to approved at 5000 sets decided_at to 5000 and clears retracted_at. From approved to
        // retracted at 9000 keeps decided_at at 5000 and sets retracted_at to 9000.
        const StatusMove move = MoveOf(request.action);
        // Picks in the statement whether text and dedup_key are replaced. For other actions
        // newText and newDedupKey are still sent as parameters, but the CASE leaves both columns
        // as they were.
        const bool edited = request.action == ModerationAction::EditApprove;
        // The conditional update decides: of two instances deciding one joke,
        // the second waits for the first's row lock, then finds the state moved
        // and changes nothing.
        PostgresResult before = connection.Run(
            "WITH old AS (SELECT id, text FROM jokes WHERE id = $1 FOR UPDATE) "
            "UPDATE jokes SET status = $2, "
            "decided_at = CASE WHEN $3 = 'pending' THEN $4::bigint ELSE decided_at END, "
            "retracted_at = CASE WHEN $2 = 'retracted' THEN $4::bigint ELSE NULL END, "
            "text = CASE WHEN $5::boolean THEN $6 ELSE jokes.text END, "
            "dedup_key = CASE WHEN $5::boolean THEN $7 ELSE dedup_key END "
            "FROM old WHERE jokes.id = old.id AND jokes.status = $3 RETURNING old.text",
            {id, std::string(StatusName(move.to)), std::string(StatusName(move.from)),
             std::to_string(request.at), edited ? "true" : "false", request.newText,
             request.newDedupKey},
            deadline);
        // No row comes back both when the id is unknown and when the status is not move.from; the
        // second query tells the two apart. Nothing has been written at this point.
        if (before.Rows() == 0) {
            PostgresResult now =
                connection.Run("SELECT status FROM jokes WHERE id = $1", {id}, deadline);
            if (now.Rows() == 0) return ModerationResult{ModerationOutcome::NotFound, ""};
            return ModerationResult{ModerationOutcome::AlreadyDecided, now.Text(0, 0)};
        }
        // This is old.text from the locked row. RETURNING jokes.text would give the text after the
        // edit.
        const std::string textBefore = before.Text(0, 0);
        // Runs for each move, since IndexPostgresJokes plainly inserts and expects no rows for the
        // joke. It works from the stored search_text, so it removes the old postings even though
        // the joke's text has just changed.
        UnindexPostgresJoke(connection, request.jokeId, deadline);
        // The index holds approved jokes only. Without an edit the text before is also the text
        // now, so it can be indexed without another read.
        if (move.to == JokeStatus::Approved) {
            IndexPostgresJokes(connection,
                               {{request.jokeId, edited ? request.newText : textBefore}}, deadline);
        }
        // Logged in the same transaction, so a change of status and its record are committed
        // together. text_after stays empty unless the action was an edit.
        connection.Run(
            "INSERT INTO moderation_decisions (joke_id, action, moderator, decided_at, client, "
            "text_before, text_after) VALUES ($1, $2, $3, $4, $5, $6, $7)",
            {id, std::string(ActionName(request.action)), request.moderator,
             std::to_string(request.at), request.client, textBefore,
             edited ? request.newText : std::string()},
            deadline);
        return ModerationResult{ModerationOutcome::Done, std::string(StatusName(move.to))};
    });
}

// Newest first, by id. A limit of 0 gives an empty list.
std::vector<DecisionRecord> PostgresStore::Decisions(size_t limit) {
    return WithConnection([limit](PostgresConnection& connection, Deadline deadline) {
        return ReadDecisions(
            connection.Run(std::string(kDecisionColumns) + " ORDER BY id DESC LIMIT $1",
                           {std::to_string(limit)}, deadline));
    });
}

// There is no ON CONFLICT clause, so this never overwrites the password of a moderator who exists.
void PostgresStore::AddModerator(const ModeratorRecord& moderator) {
    WithConnection([&](PostgresConnection& connection, Deadline deadline) {
        connection.Run(
            "INSERT INTO moderators (name, password_hash, created_at) VALUES ($1, $2, $3)",
            {moderator.name, moderator.passwordHash, std::to_string(moderator.createdAt)},
            deadline);
        return true;
    });
}

// The name is compared as given; nothing here trims it or folds its case.
std::optional<ModeratorRecord> PostgresStore::FindModerator(const std::string& name) {
    return WithConnection([&](PostgresConnection& connection, Deadline deadline) {
        std::vector<ModeratorRecord> found = ReadModerators(
            connection.Run("SELECT name, password_hash, created_at FROM moderators WHERE name = $1",
                           {name}, deadline));
        if (found.empty()) return std::optional<ModeratorRecord>();
        return std::optional<ModeratorRecord>(found.front());
    });
}

std::vector<ModeratorRecord> PostgresStore::Moderators() {
    return WithConnection([](PostgresConnection& connection, Deadline deadline) {
        return ReadModerators(connection.Run(
            "SELECT name, password_hash, created_at FROM moderators ORDER BY name", {}, deadline));
    });
}

// Stores the new hash and ends the moderator's sessions in one transaction, so no session opened
// under the old password outlives a committed change. The hash is stored as passed in.
bool PostgresStore::SetModeratorPassword(const std::string& name, const std::string& hash) {
    return InTransaction([&](PostgresConnection& connection, Deadline deadline) {
        // PostgreSQL counts the rows matched, even where the hash stays the same, so 0 means that
        // no moderator has this name.
        if (connection
                .Run("UPDATE moderators SET password_hash = $2 WHERE name = $1", {name, hash},
                     deadline)
                .AffectedRows() == 0) {
            return false;
        }
        connection.Run("DELETE FROM moderator_sessions WHERE moderator = $1", {name}, deadline);
        return true;
    });
}

// Returns whether a row was deleted, so a second call for the same name gives false.
bool PostgresStore::RemoveModerator(const std::string& name) {
    return WithConnection([&](PostgresConnection& connection, Deadline deadline) {
        // Its sessions go by cascade, in the same statement.
        return connection.Run("DELETE FROM moderators WHERE name = $1", {name}, deadline)
                   .AffectedRows() > 0;
    });
}

// Takes the session id already hashed. FindSession, TouchSession and EndSession compare that same
// value, so callers must hash the id in one way throughout.
void PostgresStore::AddSession(const SessionRecord& session) {
    WithConnection([&](PostgresConnection& connection, Deadline deadline) {
        // The foreign key refuses a session of a moderator removed meanwhile.
        connection.Run(
            "INSERT INTO moderator_sessions (id_hash, moderator, csrf_token, created_at, "
            "last_seen_at, client) VALUES ($1, $2, $3, $4, $5, $6)",
            {session.idHash, session.moderator, session.csrfToken,
             std::to_string(session.createdAt), std::to_string(session.lastSeenAt), session.client},
            deadline);
        return true;
    });
}

// Age plays no part in the lookup: both times come back as stored, and EndExpiredSessions is what
// removes old rows.
std::optional<SessionRecord> PostgresStore::FindSession(const std::string& idHash) {
    return WithConnection([&](PostgresConnection& connection, Deadline deadline) {
        PostgresResult rows = connection.Run(
            "SELECT id_hash, moderator, csrf_token, created_at, last_seen_at, client "
            "FROM moderator_sessions WHERE id_hash = $1",
            {idHash}, deadline);
        if (rows.Rows() == 0) return std::optional<SessionRecord>();
        return std::optional<SessionRecord>(SessionRecord{rows.Text(0, 0), rows.Text(0, 1),
                                                          rows.Text(0, 2), rows.Int(0, 3),
                                                          rows.Int(0, 4), rows.Text(0, 5)});
    });
}

// Writes the time it is given without comparing it to the old one. An unknown session changes no
// row and raises no error.
void PostgresStore::TouchSession(const std::string& idHash, int64_t lastSeenAt) {
    WithConnection([&](PostgresConnection& connection, Deadline deadline) {
        connection.Run("UPDATE moderator_sessions SET last_seen_at = $2 WHERE id_hash = $1",
                       {idHash, std::to_string(lastSeenAt)}, deadline);
        return true;
    });
}

// False means that no such session was left, for instance because it had already expired or been
// ended.
bool PostgresStore::EndSession(const std::string& idHash) {
    return WithConnection([&](PostgresConnection& connection, Deadline deadline) {
        return connection
                   .Run("DELETE FROM moderator_sessions WHERE id_hash = $1", {idHash}, deadline)
                   .AffectedRows() > 0;
    });
}

// Both limits are points in time, and passing either one ends a session. With idleBefore 1000 and
// createdBefore 200, a session created at 150 goes even if last seen at 1500, while one created at
// 900 and last seen at exactly 1000 stays. Returns how many were deleted.
size_t PostgresStore::EndExpiredSessions(int64_t idleBefore, int64_t createdBefore) {
    return WithConnection([&](PostgresConnection& connection, Deadline deadline) {
        return static_cast<size_t>(
            connection
                .Run("DELETE FROM moderator_sessions WHERE last_seen_at < $1 OR created_at < $2",
                     {std::to_string(idleBefore), std::to_string(createdBefore)}, deadline)
                .AffectedRows());
    });
}

}  // namespace jokeserver
