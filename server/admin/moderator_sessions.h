// Moderators' sessions: a random 256-bit id in the cookie, only its SHA-256
// in the database (every instance on it knows the session), an idle and an
// absolute expiry, and a CSRF token bound to the session.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "server/clock/clock.h"
#include "server/store/joke_store.h"

namespace jokeserver {

struct SessionLimits {
    std::chrono::seconds idle{30 * 60};           // unused this long: ended
    std::chrono::seconds absolute{12 * 60 * 60};  // this long after the login: ended
    // Its last use is written at most this often, not on every request.
    std::chrono::seconds touchEvery{60};
};

struct StartedSession {
    std::string cookieValue;  // 64 hex digits: the 256-bit id
    std::string csrfToken;
};

// Lower-case hex SHA-256 of the cookie's value: what the database keeps.
std::string SessionIdHash(std::string_view cookieValue);

class ModeratorSessions {
public:
    ModeratorSessions(JokeStore& store, const Clock& clock, SessionLimits limits = {});

    // Makes a new session for the moderator (never one the browser brought).
    StartedSession Start(const std::string& moderator, const std::string& client);
    // Returns the live session of the cookie, or nullopt: no such session, or
    // expired (and then deleted). Throws StoreError.
    std::optional<SessionRecord> Resolve(std::string_view cookieValue);
    // Ends the session in the database.
    void End(std::string_view cookieValue);

    const SessionLimits& Limits() const { return limits_; }

private:
    JokeStore& store_;
    const Clock& clock_;
    SessionLimits limits_;
};

}  // namespace jokeserver
