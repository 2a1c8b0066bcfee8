/*
 * Keeps a failure count and a last-failure time for each hashed key in a map under one mutex. No
 * wait is stored: WaitFor hands both values to WaitLeft at each question, so the delay rule stays
 * in one place. A failure raises the name's and the client's counts under a single lock, and a
 * success erases both.
 */
#include "server/admin/memory_login_limit.h"

#include <algorithm>
#include <vector>

namespace jokeserver {

MemoryLoginLimit::MemoryLoginLimit(LoginLimits limits) : limits_(limits) {}

std::chrono::seconds MemoryLoginLimit::WaitFor(const std::string& key, TimePoint now) const {
    auto found = counts_.find(key);
    // A key without an entry has no failures on record, so it waits for nothing.
    if (found == counts_.end()) return std::chrono::seconds(0);
    return WaitLeft(found->second.failures, found->second.lastFailure, now, limits_);
}

std::chrono::seconds MemoryLoginLimit::WaitBefore(std::string_view name, std::string_view client,
                                                  TimePoint now) {
    // Hashed before the lock is taken, so other logins are not held up by it.
    LoginKeys keys = LoginKeysOf(name, client);
    std::lock_guard lock(mutex_);
    return std::max(WaitFor(keys.name, now), WaitFor(keys.client, now));
}

void MemoryLoginLimit::Fail(const std::string& key, TimePoint now) {
    if (counts_.size() >= limits_.maxTracked && !counts_.contains(key)) ForgetOldest(now);
    Count& count = counts_[key];
    // An entry just made by counts_[key] starts at zero failures, so this reset changes nothing
    // for it.
    if (now - count.lastFailure >= limits_.forgetAfter) count.failures = 0;
    ++count.failures;
    // Callers read the clock before they get the lock, so a later one may bring an earlier now;
    // the maximum keeps the time from moving back and shortening the wait.
    count.lastFailure = std::max(count.lastFailure, now);
}

void MemoryLoginLimit::Failed(std::string_view name, std::string_view client, TimePoint now) {
    LoginKeys keys = LoginKeysOf(name, client);
    std::lock_guard lock(mutex_);
    Fail(keys.name, now);
    Fail(keys.client, now);
}

void MemoryLoginLimit::Succeeded(std::string_view name, std::string_view client) {
    LoginKeys keys = LoginKeysOf(name, client);
    std::lock_guard lock(mutex_);
    counts_.erase(keys.name);
    counts_.erase(keys.client);
}

// At the bound: counts past forgetAfter go; when none has, the half that
// failed least recently (a flood of made-up names must not grow memory).
void MemoryLoginLimit::ForgetOldest(TimePoint now) {
    std::erase_if(counts_, [&](const auto& entry) {
        return now - entry.second.lastFailure >= limits_.forgetAfter;
    });
    // When dropping the expired counts made room, the recent ones all stay.
    if (counts_.size() < limits_.maxTracked) return;
    std::vector<TimePoint> times;
    times.reserve(counts_.size());
    for (const auto& entry : counts_) times.push_back(entry.second.lastFailure);
    auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    TimePoint cut = *middle;
    std::erase_if(counts_, [&](const auto& entry) { return entry.second.lastFailure < cut; });
}

}  // namespace jokeserver
