/*
 * Turns a count of failures and the time of the last one into the wait still left, and builds the
 * hashed keys that counts are kept under. Nothing is stored here: WaitLeft works the wait out
 * afresh through DelayAfterFailures, so a counter needs to keep only a number and a time.
 */
#include "server/admin/login_limit.h"

#include <algorithm>
#include <cstdint>

#include "server/publish/crypto.h"

namespace jokeserver {

std::chrono::seconds DelayAfterFailures(unsigned failures, const LoginLimits& limits) {
    if (failures <= limits.freeFailures) return std::chrono::seconds(0);
    // Capped before shifting: a long count must not overflow into a short delay.
    unsigned doublings = std::min(failures - limits.freeFailures - 1, 30u);
    // With the default limits the 6th failure gives 1 s, the 7th 2 s, and the 12th 64 s, cut to
    // 60.
    return std::min<std::chrono::seconds>(limits.firstDelay * (int64_t{1} << doublings),
                                          limits.maxDelay);
}

std::chrono::seconds WaitLeft(unsigned failures, TimePoint lastFailure, TimePoint now,
                              const LoginLimits& limits) {
    if (now - lastFailure >= limits.forgetAfter) return std::chrono::seconds(0);
    TimePoint allowed = lastFailure + DelayAfterFailures(failures, limits);
    if (allowed <= now) return std::chrono::seconds(0);
    return std::chrono::ceil<std::chrono::seconds>(allowed - now);
}

LoginKeys LoginKeysOf(std::string_view name, std::string_view client) {
    // The prefixes keep a name and a client with the same text from sharing a count.
    return {Sha256Hex("name " + std::string(name)), Sha256Hex("client " + std::string(client))};
}

}  // namespace jokeserver
