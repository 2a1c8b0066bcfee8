-- Jokes and their moderation state. Times are Unix seconds.
-- dedup_key is the text without any white space, so the same joke typed with
-- other spacing or line breaks counts as a duplicate.
CREATE TABLE jokes (
    id INTEGER PRIMARY KEY,
    text TEXT NOT NULL,
    dedup_key TEXT NOT NULL,
    author TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL CHECK (status IN ('pending', 'approved', 'rejected')),
    submitted_at INTEGER NOT NULL,
    submitter_address TEXT NOT NULL DEFAULT '',
    decided_at INTEGER
);

CREATE UNIQUE INDEX jokes_dedup_key ON jokes (dedup_key);
CREATE INDEX jokes_status ON jokes (status, id);
