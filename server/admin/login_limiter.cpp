/*
 * Counts failed logins in one map, where names and clients are separate entries told apart by a
 * key prefix. Fail works out the moment the next attempt is allowed and stores it, so WaitFor only
 * compares that moment with now. The public methods take the mutex and the private helpers rely on
 * it being held, since std::mutex must not be locked twice by one thread.
 */
#include "server/admin/login_limiter.h"

#include <algorithm>

namespace jokeserver {
namespace {

std::string NameKey(std::string_view name) {
    return "name " + std::string(name);
}

std::string ClientKeyOf(std::string_view client) {
    return "client " + std::string(client);
}

}  // namespace

LoginLimiter::LoginLimiter(LoginLimits limits) : limits_(limits) {}

std::chrono::seconds LoginLimiter::WaitFor(const std::string& key, TimePoint now) {
    auto found = counts_.find(key);
    if (found == counts_.end() || found->second.nextAllowed <= now) return std::chrono::seconds(0);
    // Rounded up: waiting the answer's Retry-After is always enough.
    return std::chrono::ceil<std::chrono::seconds>(found->second.nextAllowed - now);
}

std::chrono::seconds LoginLimiter::WaitBefore(std::string_view name, std::string_view client,
                                              TimePoint now) {
    std::lock_guard lock(mutex_);
    // The longer wait decides, so a new client does not get round the delay of a name, nor a new
    // name that of a client.
    return std::max(WaitFor(NameKey(name), now), WaitFor(ClientKeyOf(client), now));
}

void LoginLimiter::Fail(const std::string& key, TimePoint now) {
    // Only a key not yet counted can grow the map, so a known one never triggers the clean-up.
    if (counts_.size() >= limits_.maxTracked && !counts_.contains(key)) ForgetOldest(now);
    Count& count = counts_[key];
    if (now - count.lastFailure >= limits_.forgetAfter) count.failures = 0;
    ++count.failures;
    count.lastFailure = now;
    // Up to freeFailures, nextAllowed is left as it was; for a new entry that is the clock's
    // epoch, which means no wait.
    if (count.failures <= limits_.freeFailures) return;
    unsigned doublings = std::min(count.failures - limits_.freeFailures - 1, 30u);
    auto delay = limits_.firstDelay * (int64_t{1} << doublings);
    // With the defaults, failure 8 has 2 doublings and waits 4 s.
    count.nextAllowed = now + std::min<std::chrono::seconds>(delay, limits_.maxDelay);
}

void LoginLimiter::Failed(std::string_view name, std::string_view client, TimePoint now) {
    std::lock_guard lock(mutex_);
    Fail(NameKey(name), now);
    Fail(ClientKeyOf(client), now);
}

void LoginLimiter::Succeeded(std::string_view name, std::string_view client) {
    std::lock_guard lock(mutex_);
    counts_.erase(NameKey(name));
    counts_.erase(ClientKeyOf(client));
}

// At the bound: counts past forgetAfter go; when none has, the half that
// failed least recently (a flood of made-up names must not grow memory).
void LoginLimiter::ForgetOldest(TimePoint now) {
    std::erase_if(counts_, [&](const auto& entry) {
        return now - entry.second.lastFailure >= limits_.forgetAfter;
    });
    if (counts_.size() < limits_.maxTracked) return;
    std::vector<TimePoint> times;
    times.reserve(counts_.size());
    for (const auto& entry : counts_) times.push_back(entry.second.lastFailure);
    auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    // Finds the median without a full sort: of the times 10, 20, 30 and 40 the cut is 30, so 10
    // and 20 go.
    std::nth_element(times.begin(), middle, times.end());
    TimePoint cut = *middle;
    std::erase_if(counts_, [&](const auto& entry) { return entry.second.lastFailure < cut; });
}

}  // namespace jokeserver
