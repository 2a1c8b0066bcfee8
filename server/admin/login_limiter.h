// Login attempts counted per moderator name and per client (IdentifyClient's
// key), each with a delay that doubles with every failure past the free ones
// and stops growing at a ceiling: guessing gets slow fast, yet nobody's
// guesses can shut the real moderator out for longer than the ceiling.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/clock/clock.h"

namespace jokeserver {

struct LoginLimits {
    unsigned freeFailures = 5;                  // failures before any delay
    std::chrono::seconds firstDelay{1};         // after the first failure past them
    std::chrono::seconds maxDelay{60};          // the ceiling
    std::chrono::seconds forgetAfter{15 * 60};  // a count without failures this long starts over
    size_t maxTracked = 100000;                 // names and clients counted at most
};

class LoginLimiter {
public:
    explicit LoginLimiter(LoginLimits limits = {});

    // How long an attempt for this name from this client must wait; zero when
    // it may go ahead now.
    std::chrono::seconds WaitBefore(std::string_view name, std::string_view client, TimePoint now);
    void Failed(std::string_view name, std::string_view client, TimePoint now);
    // A login that succeeded forgets the failures of its name and client.
    void Succeeded(std::string_view name, std::string_view client);

private:
    struct Count {
        unsigned failures = 0;
        TimePoint lastFailure{};
        TimePoint nextAllowed{};
    };
    std::chrono::seconds WaitFor(const std::string& key, TimePoint now);
    void Fail(const std::string& key, TimePoint now);
    void ForgetOldest(TimePoint now);

    LoginLimits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Count> counts_;
};

}  // namespace jokeserver
