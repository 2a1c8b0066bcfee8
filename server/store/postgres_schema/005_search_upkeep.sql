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

-- What the search index was made with, and what the program has done to this
-- database once: the SearchText rule of its texts (SearchTextRule; a start
-- under another rule makes the index again, and '' is a rule no program has,
-- as an index made before this row could have any), and whether the seed jokes
-- got the categories the seed gives them (a database made before categories
-- has its seed jokes without).
CREATE TABLE search_state (
    text_rule TEXT NOT NULL,
    seed_categorized INTEGER NOT NULL
);
INSERT INTO search_state (text_rule, seed_categorized) VALUES ('', 0);
