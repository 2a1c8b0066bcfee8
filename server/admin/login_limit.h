// Login attempts counted per moderator name and per client (IdentifyClient's
// key), each with a delay that doubles with every failure past the free ones
// and stops growing at a ceiling: guessing gets slow fast, yet nobody's
// guesses can shut the real moderator out for longer than the ceiling.
// Counted in this process (MemoryLoginLimit), or in the database every
// instance shares (SharedLoginLimit); the console asks either through LoginLimit.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "server/clock/clock.h"

namespace jokeserver {

struct LoginLimits {
    unsigned freeFailures = 5;                  // failures before any delay
    std::chrono::seconds firstDelay{1};         // after the first failure past them
    std::chrono::seconds maxDelay{60};          // the ceiling
    std::chrono::seconds forgetAfter{15 * 60};  // a count without failures this long starts over
    size_t maxTracked = 100000;                 // names and clients counted at most
};

// The rule, for both counters: how long a name or client must wait after
// its last failure, when that was its failures-th in a row.
std::chrono::seconds DelayAfterFailures(unsigned failures, const LoginLimits& limits);

// How long is left of that wait at now, rounded up (waiting the answer's
// Retry-After is always enough); zero when none is, or the count is forgotten.
std::chrono::seconds WaitLeft(unsigned failures, TimePoint lastFailure, TimePoint now,
                              const LoginLimits& limits);

// The keys a login counts under: one for its name and one for its client,
// each a SHA-256 in hex, so that a key has one size and is plain ASCII
// whatever bytes a guesser sends as a name.
struct LoginKeys {
    std::string name;
    std::string client;
};
LoginKeys LoginKeysOf(std::string_view name, std::string_view client);

class LoginLimit {
public:
    virtual ~LoginLimit() = default;

    // How long an attempt for this name from this client must wait; zero when
    // it may go ahead now. The shared counter throws StoreError.
    virtual std::chrono::seconds WaitBefore(std::string_view name, std::string_view client,
                                            TimePoint now) = 0;
    // Counts a failed attempt of the name from the client, at the moment it failed.
    virtual void Failed(std::string_view name, std::string_view client, TimePoint now) = 0;
    // A login that succeeded forgets the failures of its name and client.
    virtual void Succeeded(std::string_view name, std::string_view client) = 0;
};

}  // namespace jokeserver
