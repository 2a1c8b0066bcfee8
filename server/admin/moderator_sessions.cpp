/*
 * Starts, resolves and ends login sessions kept in the store under the hash of the cookie's value.
 * Start returns the plain id once, for the cookie; Resolve and End hash what the browser sends to
 * find the record again. Resolve also enforces both expiries and refreshes the time of last use.
 */
#include "server/admin/moderator_sessions.h"

#include "server/publish/crypto.h"

namespace jokeserver {
namespace {

constexpr size_t kSessionIdBytes = 32;  // 256 bits
constexpr size_t kCsrfTokenBytes = 32;

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // The high four bits come first: byte 0xAF becomes "af".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

bool IsSessionIdShape(std::string_view value) {
    return value.size() == kSessionIdBytes * 2 &&
           value.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string SessionIdHash(std::string_view cookieValue) {
    return Sha256Hex(cookieValue);
}

ModeratorSessions::ModeratorSessions(JokeStore& store, const Clock& clock, SessionLimits limits)
    : store_(store), clock_(clock), limits_(limits) {}

StartedSession ModeratorSessions::Start(const std::string& moderator, const std::string& client) {
    StartedSession started{Hex(RandomBytes(kSessionIdBytes)), Hex(RandomBytes(kCsrfTokenBytes))};
    const int64_t now = UnixSeconds(clock_.Now());
    // Expired sessions of everyone go now: a login is rare enough to pay for it.
    store_.EndExpiredSessions(now - limits_.idle.count(), now - limits_.absolute.count());
    // One now serves as both creation and last use, so both expiries count from the same second.
    store_.AddSession(
        {SessionIdHash(started.cookieValue), moderator, started.csrfToken, now, now, client});
    return started;
}

std::optional<SessionRecord> ModeratorSessions::Resolve(std::string_view cookieValue) {
    // A value that Hex could not have made is turned away without a hash or a store query.
    if (!IsSessionIdShape(cookieValue)) return std::nullopt;
    const std::string idHash = SessionIdHash(cookieValue);
    std::optional<SessionRecord> session = store_.FindSession(idHash);
    if (!session) return std::nullopt;
    const int64_t now = UnixSeconds(clock_.Now());
    // Either limit is enough: with the defaults, a session in constant use still ends 12 hours
    // after its login.
    if (now - session->lastSeenAt >= limits_.idle.count() ||
        now - session->createdAt >= limits_.absolute.count()) {
        store_.EndSession(idHash);
        return std::nullopt;
    }
    // The stored time may lag behind the real last use by up to touchEvery. With the defaults, a
    // use 59 s after the last write is not recorded, so the idle limit can strike 29 min 1 s after
    // it.
    if (now - session->lastSeenAt >= limits_.touchEvery.count()) {
        store_.TouchSession(idHash, now);
        session->lastSeenAt = now;
    }
    return session;
}

void ModeratorSessions::End(std::string_view cookieValue) {
    if (IsSessionIdShape(cookieValue)) store_.EndSession(SessionIdHash(cookieValue));
}

}  // namespace jokeserver
