// What the store keeps for moderation in the browser: the moderators, their
// sessions, and the record of every decision.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jokeserver {

struct ModeratorRecord {
    std::string name;
    std::string passwordHash;  // libsodium's Argon2id string
    int64_t createdAt = 0;     // Unix seconds

    bool operator==(const ModeratorRecord&) const = default;
};

// A logged-in session. The cookie's id is never stored: only its SHA-256.
struct SessionRecord {
    std::string idHash;      // lower-case hex SHA-256 of the session id
    std::string moderator;   // whose session it is
    std::string csrfToken;   // what every form of the session must send back
    int64_t createdAt = 0;   // Unix seconds: the absolute expiry counts from it
    int64_t lastSeenAt = 0;  // Unix seconds: the idle expiry counts from it
    std::string client;      // the client (IdentifyClient's key) that logged in
};

// What a moderator does to a joke. Approve, reject and edit-then-approve take
// a pending joke; retract a published one; restore a retracted one.
enum class ModerationAction { Approve, Reject, EditApprove, Retract, Restore };

std::string_view ActionName(ModerationAction action);

struct ModerationRequest {
    int64_t jokeId = 0;
    ModerationAction action = ModerationAction::Approve;
    std::string moderator;  // a moderator's name, or "command line (USER)"
    std::string client;     // the client's address, or "" for the command line
    int64_t at = 0;         // Unix seconds
    // EditApprove: the new text (already through the post's text rules) and its key.
    std::string newText{};
    std::string newDedupKey{};
};

enum class ModerationOutcome {
    Done,
    NotFound,
    // Someone else decided first (or the joke is not in the state the action
    // takes): nothing changed and nothing was recorded.
    AlreadyDecided,
};

struct ModerationResult {
    ModerationOutcome outcome = ModerationOutcome::Done;
    std::string currentStatus{};  // AlreadyDecided: the joke's state now
};

// One recorded decision.
struct DecisionRecord {
    int64_t id = 0;
    int64_t jokeId = 0;
    std::string action;  // ActionName
    std::string moderator;
    int64_t decidedAt = 0;  // Unix seconds
    std::string client;
    std::string textBefore;  // the joke's text before: for every action
    std::string textAfter;   // after an edit; else "" (unchanged)

    bool operator==(const DecisionRecord&) const = default;
};

}  // namespace jokeserver
