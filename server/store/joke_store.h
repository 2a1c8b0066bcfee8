// The store of jokes behind a small interface: an SQLite file for one server,
// or a PostgreSQL database shared by several.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/store/duplicate_keys.h"
#include "server/store/moderation_records.h"

namespace jokeserver {

// Retracted: published once, then taken back by a moderator (it can be restored).
enum class JokeStatus { Pending, Approved, Rejected, Retracted };

struct StoreContents;  // store_contents.h
struct ContentsWriteOptions;
struct ContentsWriteResult;

// A category the operator keeps: the id never changes, so clients may keep it;
// the slug is its ASCII name in addresses and on the command line.
struct Category {
    int64_t id = 0;
    std::string slug{};  // lower-case ASCII: "school"
    std::string name{};  // Chinese: "校园"

    bool operator==(const Category&) const = default;
};

struct StoredJoke {
    int64_t id = 0;
    std::string text;  // normalised UTF-8, LF line breaks
    std::string author;
    JokeStatus status = JokeStatus::Pending;
    int64_t submittedAt = 0;            // Unix seconds
    int64_t decidedAt = 0;              // Unix seconds; 0 for the seed jokes and pending ones
    std::vector<int64_t> categories{};  // category ids, ascending
    std::string submitterAddress{};     // the poster's client address; "" for the seed
    int64_t retractedAt = 0;            // Unix seconds; 0 unless retracted
};

// A page of approved jokes: the newest first, or those containing a text (see
// joke_query.h for the bounds and the order).
struct JokeQuery {
    std::string text{};  // empty: list newest first; else the search text
    std::optional<int64_t> category{};
    std::string after{};  // opaque cursor from the previous page, "" for the first
    size_t limit = 20;
};

struct JokePage {
    std::vector<StoredJoke> jokes{};
    std::string next{};  // "" on the last page
};

struct NewJoke {
    std::string text;
    std::string dedupKey;
    std::string author;
    std::string submitterAddress;
    int64_t submittedAt = 0;
};

// A joke of the seed file with the slugs of its categories.
struct SeedJoke {
    NewJoke joke;
    std::vector<std::string> categorySlugs;
};

// How a store treats the database it opens. The server creates a missing one
// and brings its schema up to date; the moderation commands use only a
// database that already has this program's schema, and change nothing else.
enum class OpenMode { CreateOrMigrate, ExistingOnly };

// Busy: locked or timed out, try again soon. Unavailable: the database server
// can't be reached (restarting, connection lost); the store reconnects by
// itself. Full: can't store for now (a full disk), try again much later.
enum class StoreErrorKind { Duplicate, NotFound, Busy, Unavailable, Full, Failure };
inline constexpr size_t kStoreErrorKindCount = 6;
static_assert(static_cast<size_t>(StoreErrorKind::Failure) + 1 == kStoreErrorKindCount);

// Every store failure; the handler turns the kind into an HTTP status (error_mapping.h).
class StoreError : public std::runtime_error {
public:
    StoreError(StoreErrorKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    StoreErrorKind Kind() const { return kind_; }

private:
    StoreErrorKind kind_;
};

class JokeStore {
public:
    virtual ~JokeStore() = default;

    // Returns the approved jokes ordered by id.
    virtual std::vector<StoredJoke> ApprovedJokes() = 0;
    // Returns the jokes waiting for moderation, oldest first.
    virtual std::vector<StoredJoke> PendingJokes() = 0;
    // Stores a pending joke and returns its id once committed; Duplicate when
    // a joke with the same dedup key exists in any state.
    virtual int64_t AddPending(const NewJoke& joke) = 0;
    // Sets the state of a joke; NotFound when there is no such id.
    virtual void SetStatus(int64_t id, JokeStatus status, int64_t decidedAt) = 0;
    // Stores the jokes as approved, each in the categories of its slugs, when
    // the store holds no jokes at all; returns whether it did. Failure for a
    // slug no category has, and then nothing is stored.
    virtual bool SeedCategorizedIfEmpty(const std::vector<SeedJoke>& jokes) = 0;
    // The same for jokes without categories.
    bool SeedIfEmpty(const std::vector<NewJoke>& jokes) {
        std::vector<SeedJoke> seed;
        seed.reserve(jokes.size());
        for (const NewJoke& joke : jokes) seed.push_back({joke, {}});
        return SeedCategorizedIfEmpty(seed);
    }
    // Gives every joke the duplicate key the rule makes of its text, where its
    // stored key differs (after the rule changed); see ChangedDuplicateKeys.
    // Returns how many keys changed; writes nothing when none need to.
    virtual size_t RefreshDuplicateKeys(const DuplicateKeyRule& rule) = 0;
    // Returns a value that changes whenever another process or connection has
    // committed a change, so a server can notice moderation done from the command line.
    virtual uint64_t ExternalChangeMark() = 0;
    // Returns how many jokes wait for moderation.
    virtual size_t PendingCount() { return PendingJokes().size(); }
    // Returns how often the store connected again after losing its database
    // server; 0 for a store that never loses it.
    virtual uint64_t Reconnects() const { return 0; }
    // Returns the categories ordered by id.
    virtual std::vector<Category> Categories() = 0;
    // Adds a category and returns it with its id; Duplicate when the slug or
    // the name is taken.
    virtual Category AddCategory(const std::string& slug, const std::string& name) = 0;
    // Gives a joke (in any state) exactly these categories; NotFound for an
    // unknown joke or category, and then nothing changes.
    virtual void SetJokeCategories(int64_t jokeId, const std::vector<int64_t>& categoryIds) = 0;
    // Returns a page of approved jokes (joke_query.h); throws BadJokeQuery for
    // a query ValidateJokeQuery refuses, StoreError Busy when the search runs
    // past its deadline. An unknown category gives an empty page.
    virtual JokePage FindApproved(const JokeQuery& query) = 0;
    // Reads every joke, and the post log where the store keeps one, as of one
    // moment, for moving the data to another database.
    virtual StoreContents ReadContents() = 0;
    // Writes the contents in one transaction, ids kept, so that new jokes get
    // larger ids. A store that holds jokes is left as it was unless told to
    // replace them; see ContentsWriteResult.
    virtual ContentsWriteResult WriteContents(const StoreContents& contents,
                                              const ContentsWriteOptions& options) = 0;
    // Returns the retracted jokes, the latest retraction first.
    virtual std::vector<StoredJoke> RetractedJokes() = 0;
    // Returns the joke with this id in any state, or nullopt.
    virtual std::optional<StoredJoke> FindJoke(int64_t id) = 0;

    // Moderation in the browser (moderation_records.h).
    // Carries out the action and records it, in one transaction; the state
    // changes only from the one the action takes (a conditional update), so
    // of two moderators deciding one joke at once, one decision is recorded.
    // Duplicate when an edited text is a copy of another joke.
    virtual ModerationResult Moderate(const ModerationRequest& request) = 0;
    // Returns the recorded decisions, the newest first, at most `limit`.
    virtual std::vector<DecisionRecord> Decisions(size_t limit) = 0;
    // Adds a moderator; Duplicate when the name is taken.
    virtual void AddModerator(const ModeratorRecord& moderator) = 0;
    virtual std::optional<ModeratorRecord> FindModerator(const std::string& name) = 0;
    // Returns the moderators ordered by name.
    virtual std::vector<ModeratorRecord> Moderators() = 0;
    // Sets the password hash and ends every session of the moderator, in one
    // transaction; returns false when there is no such moderator.
    virtual bool SetModeratorPassword(const std::string& name, const std::string& hash) = 0;
    // Removes the moderator and every session of theirs; false when there is none.
    virtual bool RemoveModerator(const std::string& name) = 0;
    virtual void AddSession(const SessionRecord& session) = 0;
    virtual std::optional<SessionRecord> FindSession(const std::string& idHash) = 0;
    // Sets when the session was last used.
    virtual void TouchSession(const std::string& idHash, int64_t lastSeenAt) = 0;
    // Deletes the session; returns whether there was one.
    virtual bool EndSession(const std::string& idHash) = 0;
    // Deletes the sessions idle since before `idleBefore` or made before
    // `createdBefore`; returns how many.
    virtual size_t EndExpiredSessions(int64_t idleBefore, int64_t createdBefore) = 0;

    // Makes statements waiting now fail at once (a shutdown that can't wait).
    // A store whose every wait ends at a short deadline need not do anything.
    virtual void Interrupt() {}
};

}  // namespace jokeserver
