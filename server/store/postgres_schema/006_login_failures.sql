-- Failed moderator logins per name and per client, shared by all servers for
-- the login limit. key is the SHA-256 in hex of the name or client (one size
-- whatever a guesser sends); last_failure is Unix milliseconds. Keys without
-- a failure for the limit's forgetting time are deleted as the servers go,
-- and beyond the limit's bound those that failed least recently.
CREATE TABLE login_failures (
    key text PRIMARY KEY,
    failures integer NOT NULL,
    last_failure bigint NOT NULL
);

CREATE INDEX login_failures_last_failure ON login_failures (last_failure);
