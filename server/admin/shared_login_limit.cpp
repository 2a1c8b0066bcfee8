/*
 * Applies the login limit to counts held in a SharedLoginLog. The log keeps the counts and their
 * times, while the delay is worked out here with WaitLeft from this object's limits. Each
 * operation passes the name's and the client's keys together in one call.
 */
#include "server/admin/shared_login_limit.h"

#include <algorithm>

namespace jokeserver {
namespace {

// The log takes times as whole milliseconds since the clock's epoch; WaitBefore turns them back
// the same way.
int64_t Milliseconds(TimePoint time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

SharedLoginLimit::SharedLoginLimit(SharedLoginLog& log, LoginLimits limits)
    : log_(log), limits_(limits) {}

std::chrono::seconds SharedLoginLimit::WaitBefore(std::string_view name, std::string_view client,
                                                  TimePoint now) {
    LoginKeys keys = LoginKeysOf(name, client);
    // Starts at zero, so a login with no counts in the log may go ahead at once.
    std::chrono::seconds wait(0);
    for (const LoginFailureCount& count : log_.LoginFailures({keys.name, keys.client})) {
        TimePoint last{std::chrono::milliseconds(count.lastFailureMs)};
        wait = std::max(wait, WaitLeft(count.failures, last, now, limits_));
    }
    return wait;
}

void SharedLoginLimit::Failed(std::string_view name, std::string_view client, TimePoint now) {
    LoginKeys keys = LoginKeysOf(name, client);
    log_.RecordLoginFailure(
        {keys.name, keys.client}, Milliseconds(now),
        std::chrono::duration_cast<std::chrono::milliseconds>(limits_.forgetAfter).count(),
        limits_.maxTracked);
}

void SharedLoginLimit::Succeeded(std::string_view name, std::string_view client) {
    LoginKeys keys = LoginKeysOf(name, client);
    log_.ClearLoginFailures({keys.name, keys.client});
}

}  // namespace jokeserver
