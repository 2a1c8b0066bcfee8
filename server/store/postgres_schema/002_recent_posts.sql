-- Recent posts per client address (or address block), shared by all servers
-- for the post limit. Rows older than the limit's window are deleted as the
-- servers go. posted_at is Unix milliseconds.
CREATE TABLE recent_posts (
    address text NOT NULL,
    posted_at bigint NOT NULL
);

CREATE INDEX recent_posts_address ON recent_posts (address, posted_at);
CREATE INDEX recent_posts_posted_at ON recent_posts (posted_at);
