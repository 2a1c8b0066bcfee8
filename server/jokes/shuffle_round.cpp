#include "server/jokes/shuffle_round.h"

#include <algorithm>
#include <set>

namespace jokeserver {

ShuffleRound::ShuffleRound(uint64_t seed) : random_(seed) {}

void ShuffleRound::SetIds(const std::vector<int64_t>& ids) {
    // Served in this round: the old ids that are no longer remaining.
    std::set<int64_t> oldIds(ids_.begin(), ids_.end());
    std::set<int64_t> oldRemaining(remaining_.begin(), remaining_.end());
    remaining_.clear();
    for (int64_t id : ids) {
        bool served = oldIds.contains(id) && !oldRemaining.contains(id);
        if (!served) remaining_.push_back(id);
    }
    ids_ = ids;
    std::shuffle(remaining_.begin(), remaining_.end(), random_);
}

void ShuffleRound::StartRound() {
    remaining_ = ids_;
    std::shuffle(remaining_.begin(), remaining_.end(), random_);
    // The last joke of one round must not open the next one: that would be a repeat.
    if (remaining_.size() > 1 && last_ && remaining_.back() == *last_) {
        std::swap(remaining_.back(), remaining_.front());
    }
}

std::optional<int64_t> ShuffleRound::Next() {
    if (ids_.empty()) return std::nullopt;
    if (remaining_.empty()) StartRound();
    int64_t id = remaining_.back();
    remaining_.pop_back();
    last_ = id;
    return id;
}

}  // namespace jokeserver
