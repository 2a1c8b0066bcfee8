// Holders of connections (networks, or the clients of one network) in the
// order they give connections back when the server is full: the one holding
// the most connections that wait on their clients first; among equals, the
// one whose connection has waited the longest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <tuple>

namespace jokeserver {

template <typename Holder>
class HolderRanking {
public:
    struct Place {
        size_t waiting;  // connections that wait on their clients
        uint64_t since;  // when the longest waiting of them began (a sequence number)
        Holder* holder;
    };
    // Two holders never share `since`: it names one connection.
    struct MostFirst {
        bool operator()(const Place& a, const Place& b) const {
            return std::tie(b.waiting, a.since) < std::tie(a.waiting, b.since);
        }
    };
    using Places = std::set<Place, MostFirst>;
    // Where a holder is in the ranking; empty while none of its connections waits.
    using Position = std::optional<typename Places::iterator>;

    // Moves `holder` to where its counts put it, or out of the ranking when
    // `waiting` is 0.
    void Update(Holder& holder, size_t waiting, uint64_t since, Position& position) {
        if (waiting == 0) {
            if (position) places_.erase(*position);
            position.reset();
            return;
        }
        if (position) {
            const Place& place = **position;
            if (place.waiting == waiting && place.since == since) return;
            // Re-sorted without a new allocation: every request may move its holder.
            auto node = places_.extract(*position);
            node.value() = Place{waiting, since, &holder};
            position = places_.insert(std::move(node)).position;
        } else {
            position = places_.insert(Place{waiting, since, &holder}).first;
        }
    }

    // Returns the holder that gives back first, or null when no connection waits.
    Holder* Top() const { return places_.empty() ? nullptr : places_.begin()->holder; }

private:
    Places places_;
};

}  // namespace jokeserver
