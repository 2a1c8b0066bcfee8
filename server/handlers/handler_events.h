// What the handlers tell whoever counts their work (the metrics); every call
// may come from several threads at once and must not block.
#pragma once

#include <chrono>
#include <cstddef>

#include "server/store/joke_store.h"

namespace jokeserver {

// Why a post was stored or refused.
enum class PostResult {
    Accepted,
    BadToken,     // an expired or forged form token
    RateLimited,  // too many posts from one client
    Duplicate,    // the joke is stored already
    TooLong,      // over the byte limit, or too large a QR code
    NotGbk,       // a character code page 936 lacks
    Invalid,      // empty, control characters, too long a signature, a malformed form
    Storage,      // the database could not store it
};
inline constexpr size_t kPostResultCount = 8;
static_assert(static_cast<size_t>(PostResult::Storage) + 1 == kPostResultCount);

// How a login to the moderation console ended.
enum class LoginResult { Ok, Failed, Limited };
inline constexpr size_t kLoginResultCount = 3;

class HandlerEvents {
public:
    virtual ~HandlerEvents() = default;
    // A request answered on the route of that index (see Router::RouteNames)
    // with `status`, `elapsed` after the handler got it.
    virtual void RequestAnswered(size_t routeIndex, unsigned status,
                                 std::chrono::nanoseconds elapsed) = 0;
    virtual void PostDecided(PostResult result) = 0;
    virtual void StoreFailed(StoreErrorKind kind) = 0;
    // The moderation console's logins and decisions.
    virtual void LoginAttempted(LoginResult) {}
    virtual void ModerationDecided(ModerationAction) {}
};

}  // namespace jokeserver
