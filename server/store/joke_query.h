// The bounds of a query for approved jokes, and its cursor. A handler calls
// ValidateJokeQuery before the store, so a malformed query is the client's
// fault (400), never a store failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "server/store/joke_store.h"

namespace jokeserver {

// Longer search texts find nothing the shorter ones don't, and each character
// costs the store work.
inline constexpr size_t kMaxSearchCharacters = 32;
// Checked before the text is folded, so folding costs a bounded time.
inline constexpr size_t kMaxSearchBytes = 4 * kMaxSearchCharacters;
inline constexpr size_t kMaxPageSize = 50;

// A query the store refuses to run; what() says why in English, Chinese() in Chinese.
class BadJokeQuery : public std::invalid_argument {
public:
    BadJokeQuery(const std::string& english, std::string chinese)
        : std::invalid_argument(english), chinese_(std::move(chinese)) {}
    const std::string& Chinese() const { return chinese_; }

private:
    std::string chinese_;
};

// Where the previous page ended. A list (newest first) continues below id; a
// search continues after (rank, id) in the order of ranks, then ids.
struct JokeCursor {
    int64_t rank = 0;  // 0 for a list
    int64_t id = 0;
    bool operator==(const JokeCursor&) const = default;
};

// A query as the store runs it.
struct CheckedJokeQuery {
    std::string search;  // the text folded as the index folds it; "" for a list
    std::optional<int64_t> category;
    std::optional<JokeCursor> after;
    size_t limit = 20;
};

// Returns the query ready to run, or throws BadJokeQuery: a search text of
// white space only, invalid UTF-8, control characters, over kMaxSearchBytes
// or (folded) over kMaxSearchCharacters; a limit of 0 or over kMaxPageSize; a
// category id below 1; a cursor this program did not make for this kind of query.
CheckedJokeQuery ValidateJokeQuery(const JokeQuery& query);

// The cursor text of a page that ended at `last`, for a list or a search.
std::string EncodeJokeCursor(const JokeCursor& last, bool search);

}  // namespace jokeserver
