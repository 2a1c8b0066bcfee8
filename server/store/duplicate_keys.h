// Bringing stored duplicate keys up to date after the rule that makes them changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jokeserver {

using DuplicateKeyRule = std::function<std::string(std::string_view text)>;

struct KeyedJoke {
    int64_t id = 0;
    std::string text;
    std::string key;
};

struct KeyChange {
    int64_t id = 0;
    std::string key;
};

// Returns the keys to change so that every joke has the key the rule gives its
// text. Jokes that have their key already keep it; of the others with one key,
// the earliest gets it and each later one a key of its own (the key, LF, its
// id; no rule's key holds white space), as those copies are stored already.
std::vector<KeyChange> ChangedDuplicateKeys(const std::vector<KeyedJoke>& jokes,
                                            const DuplicateKeyRule& rule);

// A key no joke has, to park a joke's key on while keys swap places.
std::string ParkedDuplicateKey(int64_t id);

}  // namespace jokeserver
