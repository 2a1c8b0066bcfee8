/*
 * Carries out the SQLite side of moderation: moving jokes between states, recording each decision,
 * and keeping moderators and their login sessions. The SqliteStore methods here take mutex_ first
 * and then run their statements on the shared connection db_, so the sqlite3_changes count read
 * after a write belongs to that write. Methods that must change several tables together also open
 * a Transaction, and leaving early by return or exception rolls it back. Moderate keeps the search
 * index in step with a joke's status, while the free functions at the top turn rows into records
 * and copy the moderation tables, taking no lock themselves.
 */
#include "server/store/sqlite_moderation.h"

#include <sqlite3.h>

#include "server/store/joke_status.h"
#include "server/store/sqlite_search_index.h"
#include "server/store/sqlite_store.h"

namespace jokeserver {

// Reads by position, so the indexes must follow the column order of kSqliteJokeColumns, and Step
// must have returned true beforehand. Times that are NULL in the table arrive as 0 through the
// coalesce in that column list. Categories are not among the columns; callers here add them with
// ReadSqliteCategories.
StoredJoke ReadSqliteJoke(Statement& statement) {
    StoredJoke joke;
    joke.id = statement.Int(0);
    joke.text = statement.Text(1);
    joke.author = statement.Text(2);
    joke.status = StatusFromName(statement.Text(3));
    joke.submittedAt = statement.Int(4);
    joke.decidedAt = statement.Int(5);
    joke.submitterAddress = statement.Text(6);
    joke.retractedAt = statement.Int(7);
    return joke;
}

// Appends to the two lists without clearing them. The fixed order, by name and by id, makes the
// result the same for the same rows.
void ReadSqliteModerationContents(sqlite3* db, StoreContents& contents) {
    Statement moderators(db,
                         "SELECT name, password_hash, created_at FROM moderators ORDER BY name");
    while (moderators.Step()) {
        contents.moderators.push_back({moderators.Text(0), moderators.Text(1), moderators.Int(2)});
    }
    Statement decisions(db,
                        "SELECT id, joke_id, action, moderator, decided_at, client, text_before, "
                        "text_after FROM moderation_decisions ORDER BY id");
    while (decisions.Step()) {
        contents.decisions.push_back({decisions.Int(0), decisions.Int(1), decisions.Text(2),
                                      decisions.Text(3), decisions.Int(4), decisions.Text(5),
                                      decisions.Text(6), decisions.Text(7)});
    }
}

// Plain inserts with no conflict clause: a moderator name that is already in the table makes Step
// throw, and the rows written before it stay unless the caller holds a transaction. Decisions keep
// the ids they came with, so their order by id survives the copy.
void WriteSqliteModerationContents(sqlite3* db, const StoreContents& contents) {
    Statement moderator(db,
                        "INSERT INTO moderators (name, password_hash, created_at) "
                        "VALUES (?1, ?2, ?3)");
    for (const ModeratorRecord& row : contents.moderators) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so this comes
        // before Bind on every round. On the first round it changes nothing.
        moderator.Reset();
        moderator.Bind(1, row.name).Bind(2, row.passwordHash).Bind(3, row.createdAt);
        moderator.Step();
    }
    Statement decision(db,
                       "INSERT INTO moderation_decisions (id, joke_id, action, moderator, "
                       "decided_at, client, text_before, text_after) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    for (const DecisionRecord& row : contents.decisions) {
        decision.Reset();
        decision.Bind(1, row.id)
            .Bind(2, row.jokeId)
            .Bind(3, row.action)
            .Bind(4, row.moderator)
            .Bind(5, row.decidedAt)
            .Bind(6, row.client)
            .Bind(7, row.textBefore)
            .Bind(8, row.textAfter);
        decision.Step();
    }
}

// Latest retraction first; jokes retracted at the same time come with the higher id first.
std::vector<StoredJoke> SqliteStore::RetractedJokes() {
    std::lock_guard lock(mutex_);
    Statement statement(db_, std::string(kSqliteJokeColumns) +
                                 " FROM jokes WHERE status = 'retracted' "
                                 "ORDER BY retracted_at DESC, id DESC");
    std::vector<StoredJoke> jokes;
    while (statement.Step()) jokes.push_back(ReadSqliteJoke(statement));
    // Still under the lock, so no other method of this store can change the categories between the
    // two reads.
    ReadSqliteCategories(db_, jokes);
    return jokes;
}

// Returns nullopt when no joke has the id, whatever the status of those that do exist.
std::optional<StoredJoke> SqliteStore::FindJoke(int64_t id) {
    std::lock_guard lock(mutex_);
    Statement statement(db_, std::string(kSqliteJokeColumns) + " FROM jokes WHERE id = ?1");
    statement.Bind(1, id);
    if (!statement.Step()) return std::nullopt;
    // A list of one, since ReadSqliteCategories fills in jokes through a vector.
    std::vector<StoredJoke> jokes{ReadSqliteJoke(statement)};
    ReadSqliteCategories(db_, jokes);
    return jokes.front();
}

// Moves one joke from the state its action starts from to the state it leads to. An unknown id
// gives NotFound, a joke in another state gives AlreadyDecided with the status it has, and success
// gives Done with the new status. An edit that copies another joke throws Duplicate. The
// statements are declared after the transaction, so they are finalized before its destructor rolls
// back on those early exits.
ModerationResult SqliteStore::Moderate(const ModerationRequest& request) {
    std::lock_guard lock(mutex_);
    // BEGIN IMMEDIATE: another process deciding the same joke waits here, then
    // finds it decided.
    Transaction transaction(db_);
    Statement current(db_, "SELECT status, text FROM jokes WHERE id = ?1");
    current.Bind(1, request.jokeId);
    if (!current.Step()) return {ModerationOutcome::NotFound, ""};
    const std::string status = current.Text(0);
    // Kept from before the update, for the decision record and, when nothing was edited, for the
    // search index.
    const std::string before = current.Text(1);
    current.Reset();  // no read left open at the commit
    const StatusMove move = MoveOf(request.action);
    // The action fixes the one state it may start from, so a second moderator sending the same
    // action after the first gets the present status back and changes nothing.
    if (status != StatusName(move.from)) return {ModerationOutcome::AlreadyDecided, status};

    const bool edited = request.action == ModerationAction::EditApprove;
    const std::string text = edited ? request.newText : before;
    if (edited) {
        // The joke's own row is left out of the search, so an edit that keeps the same dedup key
        // does not count as a copy of itself.
        Statement duplicate(db_, "SELECT 1 FROM jokes WHERE dedup_key = ?1 AND id <> ?2");
        duplicate.Bind(1, request.newDedupKey).Bind(2, request.jokeId);
        if (duplicate.Step()) {
            throw StoreError(StoreErrorKind::Duplicate, "the edited joke is a copy of another");
        }
    }
    // The condition on the state again, so the update itself can't overtake a decision.
    Statement update(db_,
                     "UPDATE jokes SET status = ?1, "
                     "decided_at = CASE WHEN ?3 = 'pending' THEN ?4 ELSE decided_at END, "
                     "retracted_at = CASE WHEN ?1 = 'retracted' THEN ?4 ELSE NULL END, "
                     "text = CASE WHEN ?5 THEN ?6 ELSE text END, "
                     "dedup_key = CASE WHEN ?5 THEN ?7 ELSE dedup_key END "
                     "WHERE id = ?2 AND status = ?3");
    // A joke approved from pending at 1000 gets decided_at 1000 and retracted_at NULL. If it then
    // goes from approved to retracted at 2000, decided_at stays 1000 and retracted_at becomes
    // 2000. A move to any state but retracted clears retracted_at. Parameter 5 is 1 for an edit
    // and 0 otherwise; with 0 the new text and key are bound but the row keeps its own.
    update.Bind(1, StatusName(move.to))
        .Bind(2, request.jokeId)
        .Bind(3, StatusName(move.from))
        .Bind(4, request.at)
        .Bind(5, static_cast<int64_t>(edited))
        .Bind(6, request.newText)
        .Bind(7, request.newDedupKey);
    update.Step();
    // Must be read before the index writes below, which set the count anew. Zero means the
    // condition on id and status matched no row; returning here rolls back.
    if (sqlite3_changes(db_) != 1) return {ModerationOutcome::AlreadyDecided, status};
    // Only approved jokes are in the search index. The text passed on is the edited one where
    // there was an edit, so the index matches the row just written. Unindexing a joke that was
    // never indexed does nothing.
    if (move.to == JokeStatus::Approved) {
        IndexSqliteJoke(db_, request.jokeId, text);
    } else {
        UnindexSqliteJoke(db_, request.jokeId);
    }
    Statement record(db_,
                     "INSERT INTO moderation_decisions (joke_id, action, moderator, decided_at, "
                     "client, text_before, text_after) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    // The old text is recorded for every action, the new one only for an edit; otherwise
    // text_after is an empty string.
    record.Bind(1, request.jokeId)
        .Bind(2, ActionName(request.action))
        .Bind(3, request.moderator)
        .Bind(4, request.at)
        .Bind(5, request.client)
        .Bind(6, before)
        .Bind(7, edited ? text : std::string());
    record.Step();
    // The joke's row, its search rows and the decision record become visible together here, or not
    // at all.
    transaction.Commit();
    return {ModerationOutcome::Done, std::string(StatusName(move.to))};
}

// Newest first, taking the highest id as the newest. A limit of 0 gives an empty list.
std::vector<DecisionRecord> SqliteStore::Decisions(size_t limit) {
    std::lock_guard lock(mutex_);
    Statement statement(db_,
                        "SELECT id, joke_id, action, moderator, decided_at, client, text_before, "
                        "text_after FROM moderation_decisions ORDER BY id DESC LIMIT ?1");
    statement.Bind(1, static_cast<int64_t>(limit));
    std::vector<DecisionRecord> decisions;
    while (statement.Step()) {
        decisions.push_back({statement.Int(0), statement.Int(1), statement.Text(2),
                             statement.Text(3), statement.Int(4), statement.Text(5),
                             statement.Text(6), statement.Text(7)});
    }
    return decisions;
}

// A name already taken is left as it is, including its password hash, and reported as Duplicate.
void SqliteStore::AddModerator(const ModeratorRecord& moderator) {
    std::lock_guard lock(mutex_);
    Statement statement(db_,
                        "INSERT INTO moderators (name, password_hash, created_at) "
                        "VALUES (?1, ?2, ?3) ON CONFLICT (name) DO NOTHING");
    statement.Bind(1, moderator.name).Bind(2, moderator.passwordHash).Bind(3, moderator.createdAt);
    statement.Step();
    // DO NOTHING makes a conflict succeed with no row changed, so the count is the only sign of
    // it.
    if (sqlite3_changes(db_) == 0) {
        throw StoreError(StoreErrorKind::Duplicate, "a moderator " + moderator.name + " exists");
    }
}

// Matches the name as SQLite compares it in that column and returns the stored spelling, or
// nullopt when there is none.
std::optional<ModeratorRecord> SqliteStore::FindModerator(const std::string& name) {
    std::lock_guard lock(mutex_);
    Statement statement(db_,
                        "SELECT name, password_hash, created_at FROM moderators WHERE name = ?1");
    statement.Bind(1, name);
    if (!statement.Step()) return std::nullopt;
    return ModeratorRecord{statement.Text(0), statement.Text(1), statement.Int(2)};
}

std::vector<ModeratorRecord> SqliteStore::Moderators() {
    std::lock_guard lock(mutex_);
    Statement statement(db_,
                        "SELECT name, password_hash, created_at FROM moderators ORDER BY name");
    std::vector<ModeratorRecord> moderators;
    while (statement.Step()) {
        moderators.push_back({statement.Text(0), statement.Text(1), statement.Int(2)});
    }
    return moderators;
}

// Replacing the hash also ends every session of that moderator, in one transaction, so no login
// made under the old password outlives it.
bool SqliteStore::SetModeratorPassword(const std::string& name, const std::string& hash) {
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    Statement update(db_, "UPDATE moderators SET password_hash = ?2 WHERE name = ?1");
    update.Bind(1, name).Bind(2, hash);
    update.Step();
    // SQLite counts a matched row even when the value stays the same, so zero means that no such
    // moderator exists. The return rolls back a transaction that changed nothing.
    if (sqlite3_changes(db_) == 0) return false;
    Statement end(db_, "DELETE FROM moderator_sessions WHERE moderator = ?1");
    end.Bind(1, name);
    end.Step();
    transaction.Commit();
    return true;
}

// Deletes the moderator and the sessions together. A login that comes later finds no row to select
// from in AddSession, so it can't bring a session back. Returns false for an unknown name.
bool SqliteStore::RemoveModerator(const std::string& name) {
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    Statement remove(db_, "DELETE FROM moderators WHERE name = ?1");
    remove.Bind(1, name);
    remove.Step();
    if (sqlite3_changes(db_) == 0) return false;
    Statement end(db_, "DELETE FROM moderator_sessions WHERE moderator = ?1");
    end.Bind(1, name);
    end.Step();
    transaction.Commit();
    return true;
}

void SqliteStore::AddSession(const SessionRecord& session) {
    std::lock_guard lock(mutex_);
    // Only for a moderator who exists at this moment: a removal racing a
    // login leaves no session behind.
    Statement statement(db_,
                        "INSERT INTO moderator_sessions (id_hash, moderator, csrf_token, "
                        "created_at, last_seen_at, client) SELECT ?1, name, ?3, ?4, ?5, ?6 "
                        "FROM moderators WHERE name = ?2");
    // The SELECT yields a row only if the moderator is there, and the name stored is the one from
    // the moderators table. Parameter 2 serves only to find it.
    statement.Bind(1, session.idHash)
        .Bind(2, session.moderator)
        .Bind(3, session.csrfToken)
        .Bind(4, session.createdAt)
        .Bind(5, session.lastSeenAt)
        .Bind(6, session.client);
    statement.Step();
    // No row inserted means that the SELECT found no moderator.
    if (sqlite3_changes(db_) == 0) {
        throw StoreError(StoreErrorKind::NotFound, "no moderator " + session.moderator);
    }
}

// Looks up by hash alone and does not judge the session's age: the times are returned for the
// caller, and an old session is found until something deletes it.
std::optional<SessionRecord> SqliteStore::FindSession(const std::string& idHash) {
    std::lock_guard lock(mutex_);
    Statement statement(db_,
                        "SELECT id_hash, moderator, csrf_token, created_at, last_seen_at, client "
                        "FROM moderator_sessions WHERE id_hash = ?1");
    statement.Bind(1, idHash);
    if (!statement.Step()) return std::nullopt;
    return SessionRecord{statement.Text(0), statement.Text(1), statement.Text(2),
                         statement.Int(3),  statement.Int(4),  statement.Text(5)};
}

// An id with no session updates nothing and is not reported.
void SqliteStore::TouchSession(const std::string& idHash, int64_t lastSeenAt) {
    std::lock_guard lock(mutex_);
    Statement statement(db_, "UPDATE moderator_sessions SET last_seen_at = ?2 WHERE id_hash = ?1");
    statement.Bind(1, idHash).Bind(2, lastSeenAt);
    statement.Step();
}

// Returns whether there was a session to end, so a second call with the same id gives false.
bool SqliteStore::EndSession(const std::string& idHash) {
    std::lock_guard lock(mutex_);
    Statement statement(db_, "DELETE FROM moderator_sessions WHERE id_hash = ?1");
    statement.Bind(1, idHash);
    statement.Step();
    return sqlite3_changes(db_) > 0;
}

// Either limit is enough to end a session, and both comparisons are strict. With idleBefore 1000
// and createdBefore 500, a session created at 500 and last seen at 1000 stays, while one created
// at 499 goes even if it was last seen at 2000. Returns how many were deleted.
size_t SqliteStore::EndExpiredSessions(int64_t idleBefore, int64_t createdBefore) {
    std::lock_guard lock(mutex_);
    Statement statement(
        db_, "DELETE FROM moderator_sessions WHERE last_seen_at < ?1 OR created_at < ?2");
    statement.Bind(1, idleBefore).Bind(2, createdBefore);
    statement.Step();
    return static_cast<size_t>(sqlite3_changes(db_));
}

}  // namespace jokeserver
