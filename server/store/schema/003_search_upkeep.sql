-- How many postings each gram has, kept by the program in the transaction
-- that writes the postings: a longer search finds its rarest pair in one
-- lookup a pair, and a search within a category knows whether the category
-- or the gram's postings are the shorter list to read.
CREATE TABLE joke_gram_counts (
    gram TEXT PRIMARY KEY,
    postings INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO joke_gram_counts (gram, postings) SELECT gram, count(*) FROM joke_grams GROUP BY gram;
