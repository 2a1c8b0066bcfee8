/*
 * Splits texts into grams of one or two characters and ranks a text by its length per occurrence,
 * so a lower rank is a better match. SearchPostings yields a text's grams with their ranks and
 * neighbour masks, while SearchCandidateGrams and SearchGramNeighbours derive the matching values
 * from a search. LongerSearchPage then ranks candidate texts by the whole search and keeps the
 * best.
 */
#include "server/store/search_index.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_map>

#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// The characters of a text as byte ranges into it.
std::vector<std::string_view> Characters(std::string_view text) {
    std::vector<std::string_view> characters;
    auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        U8_FWD_1(text.data(), i, length);
        characters.push_back(
            text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    return characters;
}

// Search texts hold no white space but single spaces and line breaks.
bool IsSpace(std::string_view character) {
    return character == " " || character == "\n";
}

// Thousandths of a character per occurrence, rounded down: 10 characters with 3 occurrences give
// 3333. Occurrences must not be zero.
int64_t RankOf(size_t characters, size_t occurrences) {
    return static_cast<int64_t>(characters) * 1000 / static_cast<int64_t>(occurrences);
}

}  // namespace

// Zero means no match, not the best rank. Overlaps are left out as in SearchPostings, which keeps
// the two ranks comparable.
int64_t SearchRank(std::string_view searchText, std::string_view searched) {
    if (searched.empty()) return 0;
    size_t occurrences = 0;
    for (size_t at = searchText.find(searched); at != std::string_view::npos;
         at = searchText.find(searched, at + searched.size())) {
        ++occurrences;
    }
    return occurrences == 0 ? 0 : RankOf(CountCharacters(searchText), occurrences);
}

uint32_t NeighbourBit(std::string_view character) {
    int32_t length = static_cast<int32_t>(character.size());
    int32_t at = 0;
    UChar32 codePoint = 0;
    U8_NEXT(character.data(), at, length, codePoint);
    // Fibonacci hashing: neighbouring code points (one script's) spread over the bits.
    return uint32_t{1} << ((static_cast<uint32_t>(codePoint) * 2654435769u) >> 27);
}

GramNeighbours SearchGramNeighbours(std::string_view searched, std::string_view gram) {
    GramNeighbours neighbours;
    size_t at = searched.find(gram);
    if (at == std::string_view::npos) return neighbours;
    std::vector<std::string_view> before = Characters(searched.substr(0, at));
    std::vector<std::string_view> after = Characters(searched.substr(at + gram.size()));
    if (!before.empty()) neighbours.before = NeighbourBit(before.back());
    if (!after.empty()) neighbours.after = NeighbourBit(after.front());
    return neighbours;
}

std::vector<SearchPosting> SearchPostings(std::string_view searchText) {
    std::vector<std::string_view> characters = Characters(searchText);
    struct Count {
        size_t occurrences = 0;
        size_t end = 0;  // where the last counted occurrence ends, in characters
        uint32_t before = 0;
        uint32_t after = 0;
    };
    // The keys are views into searchText; the postings get their own copies.
    std::unordered_map<std::string_view, Count> counts;
    auto count = [&](std::string_view gram, size_t start, size_t end) {
        Count& entry = counts[gram];
        // Every place, overlapping ones too: a search may hold any of them.
        if (start > 0) entry.before |= NeighbourBit(characters[start - 1]);
        if (end < characters.size()) entry.after |= NeighbourBit(characters[end]);
        // Left to right without overlaps: 哈哈哈 holds 哈哈 once.
        if (entry.occurrences == 0 || start >= entry.end) {
            ++entry.occurrences;
            entry.end = end;
        }
    };
    for (size_t i = 0; i < characters.size(); ++i) {
        if (IsSpace(characters[i])) continue;
        count(characters[i], i, i + 1);
        if (i + 1 < characters.size() && !IsSpace(characters[i + 1])) {
            std::string_view pair(characters[i].data(),
                                  characters[i].size() + characters[i + 1].size());
            count(pair, i, i + 2);
        }
    }
    std::vector<SearchPosting> postings;
    postings.reserve(counts.size());
    for (const auto& [gram, entry] : counts) {
        // For 哈哈哈, 哈 occurs three times and ranks 1000, while 哈哈 counts once and ranks 3000.
        postings.push_back({std::string(gram), RankOf(characters.size(), entry.occurrences),
                            entry.before, entry.after});
    }
    std::sort(postings.begin(), postings.end(),
              [](const SearchPosting& a, const SearchPosting& b) { return a.gram < b.gram; });
    return postings;
}

bool IsGramSearch(std::string_view searched) {
    return Characters(searched).size() <= 2;
}

// Single characters serve only when no pair exists: "ab c" gives just "ab", but "a b" gives "a"
// and "b".
std::vector<std::string> SearchCandidateGrams(std::string_view searched) {
    std::vector<std::string_view> characters = Characters(searched);
    std::vector<std::string> grams;
    for (size_t i = 0; i + 1 < characters.size(); ++i) {
        if (IsSpace(characters[i]) || IsSpace(characters[i + 1])) continue;
        grams.push_back(std::string(characters[i]) + std::string(characters[i + 1]));
    }
    if (grams.empty()) {
        for (std::string_view character : characters) {
            if (!IsSpace(character)) grams.emplace_back(character);
        }
    }
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    return grams;
}

LongerSearchPage::LongerSearchPage(std::string searched, std::optional<RankedHit> after,
                                   size_t wanted)
    : searched_(std::move(searched)), after_(after), wanted_(wanted) {}

// Until the page is full any rank may still enter, so there is no bound.
std::optional<int64_t> LongerSearchPage::LastUsefulGramRank() const {
    if (hits_.size() < wanted_) return std::nullopt;
    return hits_.back().rank;
}

// Candidates must come in ascending gramRank, so that false can mean no later one fits. A gram
// occurs at least as often as a search containing it, so gramRank never exceeds the text's own
// rank. An equal gramRank is still examined, as the id may decide.
bool LongerSearchPage::Offer(int64_t id, int64_t gramRank, std::string_view searchText) {
    if (hits_.size() == wanted_ && gramRank > hits_.back().rank) return false;
    RankedHit hit{SearchRank(searchText, searched_), id};
    // Rank 0 means the text lacks the whole search. Later candidates may still fit, hence true.
    if (hit.rank == 0 || (after_ && hit <= *after_)) return true;
    if (hits_.size() == wanted_ && hit >= hits_.back()) return true;
    // Inserting in order keeps the worst hit at the back, where the checks above look.
    hits_.insert(std::upper_bound(hits_.begin(), hits_.end(), hit), hit);
    if (hits_.size() > wanted_) hits_.pop_back();
    return true;
}

}  // namespace jokeserver
