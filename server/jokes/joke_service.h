// The approved jokes as ready-made GBK answers, the shuffled round of random
// jokes and the joke of the day. Nothing on this path touches the database.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/clock/clock.h"
#include "server/jokes/shuffle_round.h"
#include "server/store/joke_store.h"

namespace jokeserver {

struct ServedJoke {
    int64_t id = 0;
    int64_t decidedAt = 0;  // Unix seconds of the approval
    std::string gbk;        // the desktop program's answer body: CR LF line breaks, code page 936
    std::string text;       // UTF-8, LF line breaks
    std::string author;     // UTF-8; "" when none was given
    std::vector<int64_t> categories;  // category ids, ascending
};

class JokeService {
public:
    JokeService(JokeStore& store, const Clock& clock, uint64_t shuffleSeed);

    // Reads the approved jokes from the store and rebuilds the answers; throws StoreError.
    void Reload();
    // Reloads when another process (the moderation commands) changed the store
    // since the last look; returns whether it did.
    bool ReloadIfChangedElsewhere();

    // Returns the next joke of the shuffled round of all approved jokes, or of
    // those of one category (a round of its own), or null when there is none.
    std::shared_ptr<const ServedJoke> NextRandom(std::optional<int64_t> category = {});
    // Returns the approved joke with this id, or null.
    std::shared_ptr<const ServedJoke> Find(int64_t id) const;
    // Returns the categories as of the last reload, ordered by id.
    std::vector<Category> Categories() const;
    // Returns the joke of the current local day, or null when none is approved.
    // A retraction during the day changes it only when it retracts the day's
    // joke itself, which then gives way to the next in the day's order.
    std::shared_ptr<const ServedJoke> Daily();

    size_t ApprovedCount() const;

private:
    JokeStore& store_;
    const Clock& clock_;
    std::mutex reloadMutex_;  // one reload at a time, so an older read never wins
    mutable std::mutex mutex_;
    std::unordered_map<int64_t, std::shared_ptr<const ServedJoke>> jokes_;
    ShuffleRound round_;
    std::vector<Category> categories_;
    // One round per category, made when first asked for; each keeps its
    // place across reloads as round_ does.
    std::unordered_map<int64_t, ShuffleRound> categoryRounds_;
    std::unordered_map<int64_t, std::vector<int64_t>> categoryIds_;
    uint64_t shuffleSeed_;
    uint64_t changeMark_ = 0;
    // Jokes retracted, with when they were approved and retracted: one
    // retracted today still holds its place in today's choice (see Daily).
    struct Retracted {
        int64_t id;
        int64_t decidedAt;
        int64_t retractedAt;
    };
    std::vector<Retracted> retracted_;
    // The day's choice is cached until the day or the approved set changes.
    std::optional<std::chrono::sys_days> dailyDay_;
    std::shared_ptr<const ServedJoke> dailyJoke_;
};

}  // namespace jokeserver
