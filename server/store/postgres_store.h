// The jokes in a PostgreSQL database shared by several servers and the
// moderation commands.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "server/store/joke_store.h"
#include "server/store/postgres_connection.h"
#include "server/store/shared_login_log.h"
#include "server/store/shared_post_log.h"

namespace jokeserver {

struct PostgresTimeouts {
    // Longest wait for one operation, connecting included; below the HTTP
    // read timeout so an answer still gets out.
    std::chrono::milliseconds operation{5000};
    // After a failed connect, operations fail at once for this long instead of
    // each waiting on a server that is away.
    std::chrono::milliseconds reconnectPause{500};
};

class PostgresStore : public JokeStore, public SharedPostLog, public SharedLoginLog {
public:
    // Connects and brings the schema up to date under a lock, so servers
    // starting together migrate once (ExistingOnly: only checks that the schema
    // is ours and current); throws StoreError when the database can't be
    // reached or its schema can't be used (RequireUsableSchema).
    explicit PostgresStore(std::string connectionString, PostgresTimeouts timeouts = {},
                           OpenMode mode = OpenMode::CreateOrMigrate);
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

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
    uint64_t Reconnects() const override;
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
    // The jokes and the post log, read in one REPEATABLE READ transaction.
    StoreContents ReadContents() override;
    ContentsWriteResult WriteContents(const StoreContents& contents,
                                      const ContentsWriteOptions& options) override;
    std::optional<int64_t> RecordPostIfUnder(const std::string& addressKey, int64_t nowMs,
                                             int64_t windowMs, unsigned maxPosts) override;
    // The login limit's counts (postgres_login_failures.cpp).
    std::vector<LoginFailureCount> LoginFailures(const std::vector<std::string>& keys) override;
    void RecordLoginFailure(const std::vector<std::string>& keys, int64_t nowMs, int64_t forgetMs,
                            size_t maxKeys) override;
    void ClearLoginFailures(const std::vector<std::string>& keys) override;

    // Returns the schema version recorded in the database.
    int SchemaVersion();

private:
    // Returns the open connection, reconnecting when the last one was lost.
    // Call with mutex_ held.
    PostgresConnection& Connection(Deadline deadline);
    // Runs work(connection, deadline) inside BEGIN/COMMIT; rolls back on failure.
    template <typename Work>
    auto InTransaction(Work&& work);
    template <typename Work>
    auto WithConnection(Work&& work);
    void Migrate(PostgresConnection& connection, Deadline deadline);
    void CheckSchema(PostgresConnection& connection, Deadline deadline);
    std::vector<StoredJoke> JokesWithStatus(JokeStatus status);

    std::string connectionString_;
    std::string target_;  // for messages: no password
    PostgresTimeouts timeouts_;
    std::mutex mutex_;
    std::unique_ptr<PostgresConnection> connection_;
    std::chrono::steady_clock::time_point nextConnectAttempt_{};
    std::string lastConnectError_;
    // Connections made after the first: each one follows a lost connection.
    std::atomic<uint64_t> connections_{0};
    int64_t lastPruneMs_ = 0;       // when rows of every address past the window were last deleted
    int64_t lastLoginPruneMs_ = 0;  // when forgotten login counts were last deleted
};

}  // namespace jokeserver
