-- Beside each posting, the characters standing right before and right after
-- its gram anywhere in the joke, one bit each of 32 (NeighbourBit): a longer
-- search filters the postings of its rarest gram on the characters beside it
-- in the search, straight off the key, and reads the text only of the jokes
-- that pass. Each text read is an index lookup, many times the cost of a
-- posting read off the key, and a text of common pairs (我的我) is in a
-- fifth of the jokes holding its rarest pair.
--
-- The postings made before have no bits: the index is made again, as for a
-- new text rule, at this start (the key is built after the postings).
TRUNCATE joke_grams, joke_gram_counts, joke_search;
ALTER TABLE joke_grams
    ADD COLUMN before_bits integer NOT NULL DEFAULT 0,
    ADD COLUMN after_bits integer NOT NULL DEFAULT 0;
ALTER TABLE joke_grams DROP CONSTRAINT joke_grams_pkey;
ALTER TABLE joke_grams ADD PRIMARY KEY (gram, rank, joke_id) INCLUDE (before_bits, after_bits);
