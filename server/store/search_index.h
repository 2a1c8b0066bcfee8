// The search index both stores keep of the approved jokes: their search text,
// and a posting for every character and every pair of neighbouring characters,
// so that the short searches Chinese mostly makes (猫, 老师) read one key range,
// and longer ones check the jokes of their rarest pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jokeserver {

// A joke's place in the results of a search: its length in characters per
// occurrence of the search text, times 1000 (smaller first; ties go to the
// smaller id). A joke the text fills most of comes first, and one that says
// it three times in a long story ranks as one that says it once in a third of
// that. Occurrences are counted left to right without overlaps (哈哈哈 holds
// 哈哈 once), so a joke holds a gram of a text at least as often as the text.
int64_t SearchRank(std::string_view searchText, std::string_view searched);

struct SearchPosting {
    std::string gram;  // one or two characters, UTF-8
    int64_t rank = 0;  // SearchRank(searchText, gram)
    // The characters (white space included) standing right before and right
    // after the gram anywhere in the text, each as its NeighbourBit: a longer
    // search passes over the jokes whose gram never stands beside what it
    // does in the search without reading their text.
    uint32_t before = 0;
    uint32_t after = 0;
    bool operator==(const SearchPosting&) const = default;
};

// One of 32 bits for a character (several share each).
uint32_t NeighbourBit(std::string_view character);

// What a joke holding a longer search text must have beside one of its
// grams (a SearchCandidateGrams one): the NeighbourBit of the characters
// before and after the gram's first place in the text; 0 where it has none.
struct GramNeighbours {
    uint32_t before = 0;
    uint32_t after = 0;
};
GramNeighbours SearchGramNeighbours(std::string_view searched, std::string_view gram);

// Returns the postings of a search text (SearchText of a joke), one per
// distinct gram: every character but white space, and every pair of
// neighbouring characters neither of which is white space (a line break
// included, so no gram spans two lines).
std::vector<SearchPosting> SearchPostings(std::string_view searchText);

// Returns whether the store reads a search's page straight off the postings
// of the search text itself (one or two characters).
bool IsGramSearch(std::string_view searched);

// Returns the grams of a longer search (SearchQueryText) of which the jokes
// holding the rarest are checked for the whole text: its pairs without white
// space, or, where every pair holds some (a b c), its characters.
std::vector<std::string> SearchCandidateGrams(std::string_view searched);

// A longer search in a category reads the postings of its rarest gram, or,
// where the category's jokes are far fewer than those postings, the category's
// jokes. A joke's text read by its key costs a few postings read in key order
// (each checked against the category), and the postings, in rank order, often
// fill a page long before they end: they get that many reads for each joke of
// the category before it is read instead.
inline constexpr int64_t kPostingsPerTextRead = 4;

// How far a store counts the category's jokes: past this many, the postings
// are read whatever the category's size.
inline int64_t CategoryCountCap(int64_t postings) {
    return postings / kPostingsPerTextRead + 1;
}

// The postings to read before the category's jokes are read instead; INT64_MAX
// when the postings are read to their end.
inline int64_t PostingBudget(int64_t postings, int64_t categorySize) {
    return categorySize * kPostingsPerTextRead < postings ? categorySize * kPostingsPerTextRead
                                                          : INT64_MAX;
}

// A joke's place in a page of search results.
struct RankedHit {
    int64_t rank = 0;
    int64_t id = 0;
    auto operator<=>(const RankedHit&) const = default;
};

// The page of a longer search, chosen from the postings of one of its grams
// as the store reads them in their order (gram rank, then id), each joke
// holding the whole text. Every occurrence of the text holds one of the gram,
// so a joke's rank for the text is never below its rank for the gram: once
// the gram's rank passes the last place of a full page, no joke to come can
// take a place, and the store stops reading. A search of common words so
// reads about a page of postings, where ranking every joke would read them all.
class LongerSearchPage {
public:
    LongerSearchPage(std::string searched, std::optional<RankedHit> after, size_t wanted);
    // Takes a joke that holds the text; returns false when neither it nor any
    // joke after it in the gram's order can be on the page.
    bool Offer(int64_t id, int64_t gramRank, std::string_view searchText);
    // The page so far, in order: at most `wanted` hits.
    const std::vector<RankedHit>& Hits() const { return hits_; }
    // The highest gram rank a posting still to come can have and take a
    // place (a store reading postings in batches reads no further); none
    // while the page is not full.
    std::optional<int64_t> LastUsefulGramRank() const;

private:
    std::string searched_;
    std::optional<RankedHit> after_;
    size_t wanted_;
    std::vector<RankedHit> hits_;  // sorted
};

}  // namespace jokeserver
