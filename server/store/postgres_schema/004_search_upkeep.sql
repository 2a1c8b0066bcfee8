-- How many postings each gram has, kept by the program in the transaction
-- that writes the postings: a longer search finds its rarest pair in one
-- lookup a pair, and a search within a category knows whether the category
-- or the gram's postings are the shorter list to read.
CREATE TABLE joke_gram_counts (
    gram text COLLATE "C" PRIMARY KEY,
    postings bigint NOT NULL
);
INSERT INTO joke_gram_counts (gram, postings) SELECT gram, count(*) FROM joke_grams GROUP BY gram;

-- A joke deleted by hand keeps its search row until the next start drops it
-- together with its postings, which only the row's text can name (the
-- postings have no index by joke): a cascade would leave them behind.
ALTER TABLE joke_search DROP CONSTRAINT joke_search_joke_id_fkey;
