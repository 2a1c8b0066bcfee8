// Failed moderator logins per key (a name's or a client's), counted where
// every server on the same database sees them, so a login limit holds across
// all of them. Times are Unix milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jokeserver {

struct LoginFailureCount {
    unsigned failures = 0;  // in a row, none: 0
    int64_t lastFailureMs = 0;

    bool operator==(const LoginFailureCount&) const = default;
};

class SharedLoginLog {
public:
    virtual ~SharedLoginLog() = default;

    // Returns the count of each key, in the order of keys. Throws StoreError.
    virtual std::vector<LoginFailureCount> LoginFailures(const std::vector<std::string>& keys) = 0;

    // Counts one failure under each key at nowMs, each in one statement so
    // that failures on several servers at once all count: a key whose last
    // failure is forgetMs or longer ago starts over at one. Keys that old are
    // deleted as it goes, and beyond maxKeys those that failed least recently.
    // Throws StoreError.
    virtual void RecordLoginFailure(const std::vector<std::string>& keys, int64_t nowMs,
                                    int64_t forgetMs, size_t maxKeys) = 0;

    // Forgets the keys' failures. Throws StoreError.
    virtual void ClearLoginFailures(const std::vector<std::string>& keys) = 0;
};

}  // namespace jokeserver
