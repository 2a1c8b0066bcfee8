-- A published joke may be retracted (and restored): SQLite can't change a
-- CHECK constraint in place, so the table is made again with the same rows.
-- retracted_at is when it left the served set; decided_at keeps its approval.
CREATE TABLE jokes_with_retraction (
    id INTEGER PRIMARY KEY,
    text TEXT NOT NULL,
    dedup_key TEXT NOT NULL,
    author TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL CHECK (status IN ('pending', 'approved', 'rejected', 'retracted')),
    submitted_at INTEGER NOT NULL,
    submitter_address TEXT NOT NULL DEFAULT '',
    decided_at INTEGER,
    retracted_at INTEGER
);
INSERT INTO jokes_with_retraction (id, text, dedup_key, author, status, submitted_at,
                                   submitter_address, decided_at)
    SELECT id, text, dedup_key, author, status, submitted_at, submitter_address, decided_at
    FROM jokes;
DROP TABLE jokes;
ALTER TABLE jokes_with_retraction RENAME TO jokes;
CREATE UNIQUE INDEX jokes_dedup_key ON jokes (dedup_key);
CREATE INDEX jokes_status ON jokes (status, id);

-- The people who moderate in the browser. password_hash is libsodium's
-- Argon2id string (algorithm, limits and salt included).
CREATE TABLE moderators (
    name TEXT PRIMARY KEY,
    password_hash TEXT NOT NULL,
    created_at INTEGER NOT NULL
);

-- Logged-in sessions, shared by every server on the database. Only the
-- SHA-256 of the cookie's random id is kept, so a copy of the database logs
-- no one in. The CSRF token of the session's forms is kept beside it.
CREATE TABLE moderator_sessions (
    id_hash TEXT PRIMARY KEY,
    moderator TEXT NOT NULL,
    csrf_token TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    last_seen_at INTEGER NOT NULL,
    client TEXT NOT NULL
);
CREATE INDEX moderator_sessions_moderator ON moderator_sessions (moderator);

-- Every moderation decision: who (a moderator, or the command line and its
-- user), what, when, from which client, and the text before and after an edit.
CREATE TABLE moderation_decisions (
    id INTEGER PRIMARY KEY,
    joke_id INTEGER NOT NULL,
    action TEXT NOT NULL,
    moderator TEXT NOT NULL,
    decided_at INTEGER NOT NULL,
    client TEXT NOT NULL,
    text_before TEXT NOT NULL DEFAULT '',
    text_after TEXT NOT NULL DEFAULT ''
);
CREATE INDEX moderation_decisions_joke ON moderation_decisions (joke_id, id);
