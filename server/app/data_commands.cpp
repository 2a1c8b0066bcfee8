/*
 * Copies the contents of one database into another, or backs up an SQLite file, and reports what
 * was done. A copy reads the whole source into memory, then hands it to the target in a single
 * write. Refusals that can be told from the names alone come before any database is opened. A
 * refusal is a message and exit code 1, while a StoreError goes on to the caller.
 */
#include "server/app/data_commands.h"

#include <filesystem>
#include <memory>

#include "server/store/open_store.h"
#include "server/store/same_database.h"
#include "server/store/sqlite_backup.h"
#include "server/store/store_contents.h"

namespace jokeserver {
namespace {

// Only exactly one takes the singular: "1 joke", but "0 jokes" and "2 jokes".
std::string Counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string StateCounts(const std::vector<JokeRecord>& jokes) {
    size_t approved = 0, pending = 0, rejected = 0;
    for (const JokeRecord& joke : jokes) {
        if (joke.status == JokeStatus::Approved) ++approved;
        if (joke.status == JokeStatus::Pending) ++pending;
        if (joke.status == JokeStatus::Rejected) ++rejected;
    }
    return std::to_string(approved) + " approved, " + std::to_string(pending) + " pending, " +
           std::to_string(rejected) + " rejected";
}

}  // namespace

int CopyDatabase(const std::string& from, const std::string& to, bool replace, std::ostream& out,
                 std::ostream& err) {
    // Must come before the target is opened, since that may already create or migrate it.
    if (IsSameDatabase(from, to)) {
        // Emptying it and writing back what was read a moment before would
        // lose every post acknowledged in between.
        err << "jokeserver: --from " << DescribeDatabase(from) << " and --to "
            << DescribeDatabase(to) << " are the same database; nothing copied\n";
        return 1;
    }
    // The temporary store is closed at the end of this statement, so the source isn't held open
    // during the write. Posts added to it later are not in the copy.
    StoreContents contents = OpenStore(from, OpenMode::ExistingOnly)->ReadContents();
    // Opened only after the source was read, so a wrong source name doesn't leave a new, empty
    // target behind.
    std::unique_ptr<JokeStore> target = OpenStore(to, OpenMode::CreateOrMigrate);
    ContentsWriteOptions options;
    options.replace = replace;
    ContentsWriteResult result;
    try {
        result = target->WriteContents(contents, options);
    } catch (const StoreError& error) {
        // Adds which database failed but keeps the kind, so callers can still tell errors apart by
        // it.
        throw StoreError(error.Kind(),
                         "copying into " + DescribeDatabase(to) + ": " + error.what());
    }
    // The write itself reports a target that already holds jokes, so there is no gap between a
    // separate check and the write.
    if (!result.written) {
        err << "jokeserver: " << DescribeDatabase(to) << " already holds "
            << Counted(static_cast<size_t>(result.jokesFound), "joke", "jokes")
            << "; nothing copied (--replace empties it first, in the same transaction)\n";
        return 1;
    }
    out << "copied " << Counted(contents.jokes.size(), "joke", "jokes") << " ("
        << StateCounts(contents.jokes) << ") from " << DescribeDatabase(from) << " to "
        << DescribeDatabase(to) << "\n";
    out << "copied " << Counted(contents.categories.size(), "category", "categories") << " and "
        << Counted(contents.jokeCategories.size(), "joke's category", "jokes' categories") << "\n";
    // Says nothing when the source keeps no log or the log is empty. Otherwise the kind of target
    // alone decides which line is printed.
    if (contents.hasPostLog && !contents.recentPosts.empty()) {
        std::string posts = Counted(contents.recentPosts.size(), "recent post", "recent posts");
        if (IsDatabaseServer(to)) {
            out << "copied the post limit's log: " << posts << "\n";
        } else {
            out << "left the post limit's log behind (" << posts
                << "): with SQLite each server counts posts in memory\n";
        }
    }
    out << "the form-token key (--secret-file) is not part of the data: give the new server the "
           "old key file, or open forms expire\n";
    return 0;
}

int BackupDatabase(const std::string& database, const std::string& to, bool replace,
                   std::ostream& out, std::ostream& err) {
    // Both names are checked before a file is touched; when both are servers, the source is the
    // one reported.
    if (IsDatabaseServer(database)) {
        err << "jokeserver: backup copies an SQLite file; back up a PostgreSQL database with "
               "pg_dump (see deploy/README.md)\n";
        return 1;
    }
    if (IsDatabaseServer(to)) {
        err << "jokeserver: backup writes a file; to move the data into PostgreSQL use "
               "jokeserver copy --from FILE --to DB\n";
        return 1;
    }
    BackupSqliteDatabase(database, to, {.replace = replace});
    std::error_code error;
    // The backup is already written here, so failing to read its size only drops the byte count
    // from the message and the exit code stays 0.
    auto bytes = std::filesystem::file_size(to, error);
    out << "backed up " << database << " to " << to;
    if (!error) out << " (" << bytes << " bytes)";
    out << "\n";
    return 0;
}

}  // namespace jokeserver
