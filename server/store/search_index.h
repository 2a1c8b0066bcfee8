// The search index both stores keep of the approved jokes: their search text,
// and a posting for every character and every pair of neighbouring characters,
// so that the short searches Chinese mostly makes (猫, 老师) read one key range,
// and longer ones check the jokes of their rarest pair.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jokeserver {

// A joke's place in the results of a search: its length in characters per
// occurrence of the search text, times 1000 (smaller first; ties go to the
// smaller id). A joke the text fills most of comes first, and one that says
// it three times in a long story ranks as one that says it once in a third of
// that. Occurrences are counted left to right without overlaps, as SQL's
// replace() counts them, so the stores can rank a longer search the same way.
int64_t SearchRank(std::string_view searchText, std::string_view searched);

struct SearchPosting {
    std::string gram;  // one or two characters, UTF-8
    int64_t rank = 0;  // SearchRank(searchText, gram)
    bool operator==(const SearchPosting&) const = default;
};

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

}  // namespace jokeserver
