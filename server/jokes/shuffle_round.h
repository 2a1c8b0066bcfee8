// Random jokes in shuffled rounds: no joke comes again before every joke has
// come once.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace jokeserver {

class ShuffleRound {
public:
    explicit ShuffleRound(uint64_t seed);

    // Replaces the set of ids. Ids already served in this round stay served;
    // new ids join the rest of the round, removed ids leave it.
    void SetIds(const std::vector<int64_t>& ids);

    // Returns the next id, starting a new shuffled round when this one is
    // used up; nullopt when there are no ids.
    std::optional<int64_t> Next();

private:
    void StartRound();

    std::mt19937_64 random_;
    std::vector<int64_t> ids_;
    std::vector<int64_t> remaining_;  // not yet served in this round; taken from the back
    std::optional<int64_t> last_;
};

}  // namespace jokeserver
