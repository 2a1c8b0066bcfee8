/*
 * Turns a client's query into one within the store's bounds, and translates page positions to and
 * from cursor text. Validation throws at the first bound broken, and it handles the search text
 * before the cursor, because whether there is a search decides which cursor form is accepted.
 * Encoding writes the same two forms that decoding reads, so the two must change together.
 */
#include "server/store/joke_query.h"

#include <charconv>
#include <string_view>

#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// A positive decimal number without sign or leading zeros, and what follows it.
std::optional<int64_t> ReadNumber(std::string_view& text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars itself would take "-5" and "007", so both are refused here; a number too large
    // for int64_t sets error. Testing end first also ensures that text[0] exists.
    if (error != std::errc() || end == text.data() || value < 1 || text[0] == '0') {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return value;
}

// List cursors are "i" and an id; search cursors "r", the rank, "-" and an id.
std::optional<JokeCursor> DecodeJokeCursor(std::string_view text, bool search) {
    // The first letter ties a cursor to its kind of query, so a list cursor sent with a search is
    // refused.
    if (text.empty() || text[0] != (search ? 'r' : 'i')) return std::nullopt;
    text.remove_prefix(1);
    JokeCursor cursor;
    if (search) {
        // ReadNumber cuts off what it read: "r12-345" gives rank 12 and leaves "-345", then the id
        // 345 and nothing more.
        std::optional<int64_t> rank = ReadNumber(text);
        if (!rank || text.empty() || text[0] != '-') return std::nullopt;
        text.remove_prefix(1);
        cursor.rank = *rank;
    }
    std::optional<int64_t> id = ReadNumber(text);
    if (!id || !text.empty()) return std::nullopt;
    cursor.id = *id;
    return cursor;
}

}  // namespace

CheckedJokeQuery ValidateJokeQuery(const JokeQuery& query) {
    CheckedJokeQuery checked;
    if (query.limit == 0 || query.limit > kMaxPageSize) {
        throw BadJokeQuery("limit must be from 1 to " + std::to_string(kMaxPageSize),
                           "每页条数须在 1 到 " + std::to_string(kMaxPageSize) + " 之间。");
    }
    checked.limit = query.limit;
    if (query.category && *query.category < 1) {
        throw BadJokeQuery("not a category id", "分类编号无效。");
    }
    checked.category = query.category;
    if (!query.text.empty()) {
        if (query.text.size() > kMaxSearchBytes) {
            throw BadJokeQuery(
                "the search text is too long (at most " + std::to_string(kMaxSearchCharacters) +
                    " characters)",
                "搜索的文字太长了：最多 " + std::to_string(kMaxSearchCharacters) + " 个字。");
        }
        std::optional<std::string> folded = SearchQueryText(query.text);
        if (!folded) {
            throw BadJokeQuery("the search text is not valid UTF-8 or holds control characters",
                               "搜索的文字中有无效或不可见的控制字符。");
        }
        if (folded->empty()) {
            throw BadJokeQuery("the search text is empty", "搜索的文字不可为空。");
        }
        // Counted on the folded text, since that is what the store will search for.
        if (CountCharacters(*folded) > kMaxSearchCharacters) {
            throw BadJokeQuery(
                "the search text is too long (at most " + std::to_string(kMaxSearchCharacters) +
                    " characters)",
                "搜索的文字太长了：最多 " + std::to_string(kMaxSearchCharacters) + " 个字。");
        }
        checked.search = std::move(*folded);
    }
    if (!query.after.empty()) {
        checked.after = DecodeJokeCursor(query.after, !checked.search.empty());
        if (!checked.after) {
            throw BadJokeQuery("the cursor is not one this query gave", "翻页参数无效。");
        }
    }
    return checked;
}

// ReadNumber takes only numbers from 1 up, so the id, and the rank of a search, must be at least 1
// for the cursor to be read back.
std::string EncodeJokeCursor(const JokeCursor& last, bool search) {
    if (!search) return "i" + std::to_string(last.id);
    return "r" + std::to_string(last.rank) + "-" + std::to_string(last.id);
}

}  // namespace jokeserver
