/*
 * Works in two passes, so that a joke whose stored key is right already claims it before other
 * jokes can. The rest then take their keys in id order, and a key that is claimed by then gets the
 * id as a suffix.
 */
#include "server/store/duplicate_keys.h"

#include <algorithm>
#include <unordered_set>

namespace jokeserver {

std::vector<KeyChange> ChangedDuplicateKeys(const std::vector<KeyedJoke>& jokes,
                                            const DuplicateKeyRule& rule) {
    std::unordered_set<std::string> taken;
    std::vector<const KeyedJoke*> others;
    for (const KeyedJoke& joke : jokes) {
        std::string key = rule(joke.text);
        if (key == joke.key) {
            taken.insert(std::move(key));
        } else {
            others.push_back(&joke);
        }
    }
    std::sort(others.begin(), others.end(),
              [](const KeyedJoke* a, const KeyedJoke* b) { return a->id < b->id; });
    std::vector<KeyChange> changes;
    for (const KeyedJoke* joke : others) {
        std::string key = rule(joke->text);
        // If the rule gives "ab" to jokes 4 and 9, 4 claims "ab" and 9 gets "ab\n9".
        if (!taken.insert(key).second) key += "\n" + std::to_string(joke->id);
        // A copy given a key of its own earlier has it still.
        if (key != joke->key) changes.push_back({joke->id, std::move(key)});
    }
    return changes;
}

std::string ParkedDuplicateKey(int64_t id) {
    return "\n" + std::to_string(id);
}

}  // namespace jokeserver
