// Where and how a new SQLite file is made: private to its user whatever the
// umask, and only in a folder no other user may change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "RowName.h"
#include "TempDir.h"
#include "server/store/new_database_file.h"
#include "server/store/sqlite_store.h"

namespace jokeserver {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;

constexpr uid_t kNobody = 65534;

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

struct Folder {
    const char* name;
    mode_t mode;
    bool anotherUsers;  // owned by another user (needs root to arrange)
    bool accepted;
};

void PrintTo(const Folder& c, std::ostream* os) {
    *os << c.name;
}

class NewDatabaseFolder : public testing::TestWithParam<Folder> {};

TEST_P(NewDatabaseFolder, AcceptsOnlyAFolderNoOtherUserMayChange) {
    const Folder& c = GetParam();
    testsupport::TempDir dir;
    std::filesystem::path folder = dir.Path() / "folder";
    std::filesystem::create_directory(folder);
    if (c.anotherUsers) {
        if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    std::filesystem::path made = folder / "new.db";
    if (c.accepted) {
        EXPECT_TRUE(CreateDatabaseFile(made.string()));
        EXPECT_EQ(ModeOf(made), 0600u);
        EXPECT_EQ(std::filesystem::file_size(made), 0u) << "SQLite takes an empty file as new";
        EXPECT_FALSE(CreateDatabaseFile(made.string())) << "an existing file is left alone";
    } else {
        EXPECT_THAT([&] { CreateDatabaseFile(made.string()); },
                    ThrowsMessage<StoreError>(HasSubstr("other users may change the folder")));
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewDatabaseFolder,
    testing::Values(Folder{"own and private", 0700, false, true},
                    Folder{"own and readable", 0755, false, true},
                    Folder{"everyone writes with the sticky bit, as in tmp", 01777, false, true},
                    Folder{"the group writes with the sticky bit", 01770, false, true},
                    Folder{"everyone writes", 0777, false, false},
                    Folder{"the group writes", 0770, false, false},
                    Folder{"another user's", 0755, true, false},
                    Folder{"another user's with the sticky bit", 01777, true, false}),
    testsupport::RowName());

// The server's database on its first start and the target of copy are made by
// the store; the umask of whoever runs it decides nothing.
TEST(NewDatabaseFile, TheStoreMakesItPrivateWhateverTheUmask) {
    testsupport::TempDir dir;
    std::filesystem::path db = dir.Path() / "jokes.db";
    mode_t saved = umask(0);
    { SqliteStore store(db.string()); }
    umask(saved);
    EXPECT_EQ(ModeOf(db), 0600u);
}

// Names SQLite would read as something other than a file (an in-memory
// database, a URI). The file the store checks, makes and keeps private is the
// one that holds the jokes, so what is posted outlives the process.
class SpecialDatabaseName : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override { std::filesystem::current_path(dir_.Path()); }
    void TearDown() override { std::filesystem::current_path(before_); }

    const std::filesystem::path before_ = std::filesystem::current_path();
    testsupport::TempDir dir_;
};

TEST_P(SpecialDatabaseName, IsTheFileOfThatName) {
    const std::string name = GetParam();
    int64_t id = 0;
    {
        SqliteStore store(name);
        id = store.AddPending(NewJoke{"a joke", "a joke", "", "127.0.0.1", 1});
    }
    SqliteStore reopened(name, OpenMode::ExistingOnly);
    std::vector<StoredJoke> pending = reopened.PendingJokes();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, id);
    EXPECT_EQ(ModeOf(dir_.Path() / name), 0600u);
}

INSTANTIATE_TEST_SUITE_P(Names, SpecialDatabaseName,
                         testing::Values(":memory:", "file:jokes.db?mode=memory", "file:jokes.db"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return "case" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace jokeserver
