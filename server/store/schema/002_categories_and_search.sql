-- Categories the operator keeps. Ids never change (clients keep them); the
-- slug is the ASCII name used in addresses and on the command line.
CREATE TABLE categories (
    id INTEGER PRIMARY KEY,
    slug TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL UNIQUE
);
INSERT INTO categories (id, slug, name) VALUES
    (1, 'school', '校园'),
    (2, 'family', '家庭'),
    (3, 'work', '职场'),
    (4, 'animals', '动物'),
    (5, 'cold', '冷笑话'),
    (6, 'life', '生活'),
    (7, 'tech', '科技');

-- Which jokes (in any state) are in which categories. Listing one category
-- walks the primary key; a joke's own categories come from the second index.
CREATE TABLE joke_categories (
    category_id INTEGER NOT NULL,
    joke_id INTEGER NOT NULL,
    PRIMARY KEY (category_id, joke_id)
) WITHOUT ROWID;
CREATE INDEX joke_categories_joke ON joke_categories (joke_id, category_id);

-- The search index of the approved jokes, written by the program (the folding
-- is ICU's, which SQL does not have). search_text is the joke as search sees
-- it (SearchText).
CREATE TABLE joke_search (
    joke_id INTEGER PRIMARY KEY,
    search_text TEXT NOT NULL
);
-- Every character and every pair of neighbouring characters of a search text
-- (no white space, none across a line break), once per joke, with the rank of
-- that joke in a search for exactly that gram, so a search of one or two
-- characters reads its page straight off this key in rank order.
CREATE TABLE joke_grams (
    gram TEXT NOT NULL,
    rank INTEGER NOT NULL,
    joke_id INTEGER NOT NULL,
    PRIMARY KEY (gram, rank, joke_id)
) WITHOUT ROWID;
