/*
 * Charges posts against a log in the shared database and turns its answer, the time of the oldest
 * post in the window, into whole seconds to wait.
 */
#include "server/publish/shared_post_limit.h"

#include <algorithm>

namespace jokeserver {

SharedPostLimit::SharedPostLimit(SharedPostLog& log, PostLimitSettings settings)
    : log_(log), settings_(settings) {}

std::optional<std::chrono::seconds> SharedPostLimit::TryCharge(const std::string& key,
                                                               TimePoint now) {
    using std::chrono::milliseconds;
    int64_t nowMs = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count();
    int64_t windowMs = std::chrono::duration_cast<milliseconds>(settings_.window).count();
    std::optional<int64_t> oldestMs =
        log_.RecordPostIfUnder(key, nowMs, windowMs, settings_.maxPosts);
    if (!oldestMs) return std::nullopt;
    // The client may post again once its oldest post in the window leaves it.
    auto wait = std::chrono::ceil<std::chrono::seconds>(milliseconds(*oldestMs + windowMs - nowMs));
    // With a 60 s window and the oldest post 59.5 s ago, the 500 ms left round up to 1 s.
    // std::clamp needs low <= high, hence the max for a zero window.
    return std::clamp(wait, std::chrono::seconds(1),
                      std::max(settings_.window, std::chrono::seconds(1)));
}

}  // namespace jokeserver
