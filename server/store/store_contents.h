// Everything a joke database holds, row for row, for moving it to another
// database: the jokes in every state with their ids, the categories and which
// jokes are in them, and the post log a shared post limit counts in. The
// search index is not part of it: the target makes its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/store/joke_store.h"

namespace jokeserver {

struct JokeRecord {
    int64_t id = 0;
    std::string text;
    std::string dedupKey;
    std::string author;
    JokeStatus status = JokeStatus::Pending;
    int64_t submittedAt = 0;           // Unix seconds
    std::optional<int64_t> decidedAt;  // Unix seconds; none while pending
    std::string submitterAddress;
    std::optional<int64_t> retractedAt{};  // Unix seconds; none unless retracted

    bool operator==(const JokeRecord&) const = default;
};

struct RecordedPost {
    std::string address;  // the client key the limit counts under
    int64_t postedAtMs = 0;

    bool operator==(const RecordedPost&) const = default;
};

struct JokeCategoryRecord {
    int64_t categoryId = 0;
    int64_t jokeId = 0;

    bool operator==(const JokeCategoryRecord&) const = default;
};

struct StoreContents {
    std::vector<JokeRecord> jokes;                   // ordered by id
    std::vector<Category> categories;                // ordered by id, ids kept
    std::vector<JokeCategoryRecord> jokeCategories;  // ordered by category, then joke
    // Moderators and the record of decisions go along; sessions don't (a copy
    // logs everyone out, as a new server should).
    std::vector<ModeratorRecord> moderators{};  // ordered by name
    std::vector<DecisionRecord> decisions{};    // ordered by id, ids kept
    // Only a store that keeps a post log (PostgreSQL) has one; an SQLite
    // server counts posts in memory.
    bool hasPostLog = false;
    std::vector<RecordedPost> recentPosts;  // ordered by address, then time
};

struct ContentsWriteOptions {
    // Empty the store first, in the same transaction; else a store holding
    // jokes is left alone.
    bool replace = false;
    // Called after each joke is written, with the number written so far.
    std::function<void(size_t)> afterEachJoke;
};

struct ContentsWriteResult {
    bool written = false;
    int64_t jokesFound = 0;  // jokes the store held before; refused when not replacing
};

}  // namespace jokeserver
