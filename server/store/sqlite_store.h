// The jokes in an SQLite database (WAL mode), shared with the moderation commands.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "server/store/joke_store.h"

struct sqlite3;

namespace jokeserver {

class SqliteStore : public JokeStore {
public:
    // Opens or creates the database and brings its schema up to date
    // (ExistingOnly: opens only an existing file whose schema is ours and
    // current). Throws StoreError when the file can't be opened or its schema
    // can't be used; a file refused so is left exactly as it was.
    explicit SqliteStore(const std::string& path, OpenMode mode = OpenMode::CreateOrMigrate);
    // A database in memory with the current schema, for tests and benchmarks
    // that need no file: gone with the store. A path never means this.
    struct InMemory {};
    explicit SqliteStore(InMemory);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    std::vector<StoredJoke> ApprovedJokes() override;
    std::vector<StoredJoke> PendingJokes() override;
    int64_t AddPending(const NewJoke& joke) override;
    void SetStatus(int64_t id, JokeStatus status, int64_t decidedAt) override;
    bool SeedCategorizedIfEmpty(const std::vector<SeedJoke>& jokes) override;
    size_t RefreshDuplicateKeys(const DuplicateKeyRule& rule) override;
    uint64_t ExternalChangeMark() override;
    std::vector<Category> Categories() override;
    Category AddCategory(const std::string& slug, const std::string& name) override;
    void SetJokeCategories(int64_t jokeId, const std::vector<int64_t>& categoryIds) override;
    JokePage FindApproved(const JokeQuery& query) override;
    // The jokes only: an SQLite server counts posts in memory.
    StoreContents ReadContents() override;
    ContentsWriteResult WriteContents(const StoreContents& contents,
                                      const ContentsWriteOptions& options) override;

    std::vector<StoredJoke> RetractedJokes() override;
    std::optional<StoredJoke> FindJoke(int64_t id) override;
    ModerationResult Moderate(const ModerationRequest& request) override;
    std::vector<DecisionRecord> Decisions(size_t limit) override;
    void AddModerator(const ModeratorRecord& moderator) override;
    std::optional<ModeratorRecord> FindModerator(const std::string& name) override;
    std::vector<ModeratorRecord> Moderators() override;
    bool SetModeratorPassword(const std::string& name, const std::string& hash) override;
    bool RemoveModerator(const std::string& name) override;
    void AddSession(const SessionRecord& session) override;
    std::optional<SessionRecord> FindSession(const std::string& idHash) override;
    void TouchSession(const std::string& idHash, int64_t lastSeenAt) override;
    bool EndSession(const std::string& idHash) override;
    size_t EndExpiredSessions(int64_t idleBefore, int64_t createdBefore) override;

    // Makes waits for a locked database, and the statement running now, fail
    // with StoreErrorKind::Busy from now on; for a shutdown. Any thread.
    void Interrupt() override;

    // Returns the schema version recorded in the database (PRAGMA user_version).
    int SchemaVersion();

private:
    static int OnBusy(void* store, int attempts);
    // Stops a statement past queryDeadline_ (or interrupted): set while a page is read.
    static int OnProgress(void* store);
    void SwitchToWal(const std::string& path);
    void Migrate();
    std::vector<StoredJoke> JokesWithStatus(JokeStatus status);

    sqlite3* db_ = nullptr;
    // One connection shared by the server's threads; statements run one at a time.
    std::mutex mutex_;
    std::atomic<bool> interrupted_{false};
    std::chrono::steady_clock::time_point queryDeadline_{};
};

}  // namespace jokeserver
