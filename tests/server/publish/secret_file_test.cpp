// The token key file: made when missing, kept when present, refused when unusable.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "TempDir.h"
#include "server/publish/secret_file.h"

namespace jokeserver {
namespace {

void Write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SecretFile, MadePrivateWhenMissingAndKeptAfterwards) {
    testsupport::TempDir dir;
    std::string path = (dir.Path() / "key").string();
    std::string made = LoadOrCreateSecret(path);
    EXPECT_EQ(made.size(), kMinSecretBytes);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(LoadOrCreateSecret(path), made);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
        << "no temporary file left";
}

TEST(SecretFile, UnusableFilesAreClearErrors) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"one byte short", [](auto& p) { Write(p, std::string(31, 's')); }, "holds 31 bytes"},
        {"empty", [](auto& p) { Write(p, ""); }, "holds 0 bytes"},
        {"a folder", [](auto& p) { std::filesystem::create_directory(p); }, "cannot read it"},
        {"in a missing folder", [](auto&) {}, "cannot create it"},
    };
    for (const Case& c : cases) {
        std::filesystem::path path = dir.Path() / c.name;
        if (std::string(c.name) == "in a missing folder") path = dir.Path() / "no" / "key";
        c.make(path);
        try {
            LoadOrCreateSecret(path.string());
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& error) {
            std::string message = error.what();
            EXPECT_NE(message.find(path.string()), std::string::npos) << c.name << ": " << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
        }
    }
    std::filesystem::path enough = dir.Path() / "exactly enough";
    Write(enough, std::string(32, 's'));
    chmod(enough.c_str(), 0600);
    EXPECT_EQ(LoadOrCreateSecret(enough.string()), std::string(32, 's'));
}

// Returns the refusal, or nullopt when the key was accepted.
std::optional<std::string> Refusal(const std::filesystem::path& path) {
    try {
        LoadOrCreateSecret(path.string());
        return std::nullopt;
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

struct ModeCase {
    mode_t mode;
    bool accepted;
};

// Like ssh with a private key: a key others may read, or change, is no secret.
TEST(SecretFile, KeyOthersMayReadOrWriteIsRefused) {
    const ModeCase cases[] = {
        {0600, true},  {0400, true},  {0700, true},  {0640, false}, {0620, false},
        {0610, false}, {0604, false}, {0602, false}, {0601, false}, {0644, false},
        {0660, false}, {0666, false}, {0440, false}, {0444, false},
    };
    testsupport::TempDir dir;
    for (const ModeCase& c : cases) {
        std::filesystem::path path = dir.Path() / ("key-" + std::to_string(c.mode));
        Write(path, std::string(32, 'k'));
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        std::optional<std::string> refusal = Refusal(path);
        std::string octal = Octal(c.mode);
        EXPECT_EQ(!refusal, c.accepted) << octal << ": " << refusal.value_or("accepted");
        if (refusal && !c.accepted) {
            EXPECT_NE(refusal->find("chmod 600 " + path.string()), std::string::npos)
                << octal << " says how to fix it: " << *refusal;
            EXPECT_NE(refusal->find(octal), std::string::npos) << octal << ": " << *refusal;
        }
    }
}

// Sets CREDENTIALS_DIRECTORY, as systemd does for a unit with LoadCredential=,
// for one test.
class CredentialsDirectory {
public:
    explicit CredentialsDirectory(const std::filesystem::path& folder) {
        setenv("CREDENTIALS_DIRECTORY", folder.c_str(), 1);
    }
    ~CredentialsDirectory() { unsetenv("CREDENTIALS_DIRECTORY"); }
};

// systemd writes a credential 0600, takes the w bit away (0400, owned by the
// manager) and gives the service user read access with an ACL entry, whose
// mask shows as the group's read bit: the service sees 0440. Without ACL
// support it hands the file to the user instead (0400).
bool WriteAsSystemdCredential(const std::filesystem::path& path, uint32_t serviceUser) {
    Write(path, std::string(32, 'c'));
    chmod(path.c_str(), 0400);
    struct Entry {
        uint16_t tag;
        uint16_t perm;
        uint32_t id;
    };
    struct {
        uint32_t version = 2;
        Entry entries[5];
    } acl;
    constexpr uint32_t kNoId = UINT32_MAX;
    acl.entries[0] = {0x01, 4, kNoId};        // owner: r
    acl.entries[1] = {0x02, 4, serviceUser};  // the service user: r
    acl.entries[2] = {0x04, 0, kNoId};        // owning group: nothing
    acl.entries[3] = {0x10, 4, kNoId};        // mask: r
    acl.entries[4] = {0x20, 0, kNoId};        // others: nothing
    return setxattr(path.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
}

// Like ssh with a private key: a key another user owns is theirs to read,
// change or swap, even when its mode is private, and in the credentials
// directory too (systemd's own copies are root's). Root reads any file, so
// this shows only when the server runs as root.
TEST(SecretFile, KeyAnotherUserOwnsIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can read a key another user owns";
    testsupport::TempDir dir;
    testsupport::TempDir credentials;
    CredentialsDirectory environment(credentials.Path());
    for (const std::filesystem::path& path : {dir.Path() / "key", credentials.Path() / "key"}) {
        Write(path, std::string(32, 'k'));
        ASSERT_EQ(chmod(path.c_str(), 0400), 0);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        std::optional<std::string> refusal = Refusal(path);
        ASSERT_TRUE(refusal) << path << ": accepted";
        EXPECT_NE(refusal->find("owned by user 65534"), std::string::npos) << *refusal;
        EXPECT_NE(refusal->find("chown"), std::string::npos) << "says how to fix it: " << *refusal;
    }
}

TEST(SecretFile, KeyHandedOverBySystemdCredentialsIsAccepted) {
    testsupport::TempDir credentials;
    testsupport::TempDir elsewhere;
    CredentialsDirectory environment(credentials.Path());
    const ModeCase cases[] = {{0400, true},  {0440, true},  {0600, true},
                              {0444, false}, {0460, false}, {0404, false}};
    for (const ModeCase& c : cases) {
        std::filesystem::path path = credentials.Path() / ("secret-" + std::to_string(c.mode));
        Write(path, std::string(32, 'k'));
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        std::optional<std::string> refusal = Refusal(path);
        EXPECT_EQ(!refusal, c.accepted) << Octal(c.mode) << ": " << refusal.value_or("accepted");
    }
    std::filesystem::path outside = elsewhere.Path() / "secret";
    Write(outside, std::string(32, 'k'));
    chmod(outside.c_str(), 0440);
    EXPECT_TRUE(Refusal(outside)) << "0440 passes only in the credentials directory";

    std::filesystem::path handed = credentials.Path() / "secret";
    if (!WriteAsSystemdCredential(handed, 65534)) {
        GTEST_SKIP() << "no POSIX ACLs on " << credentials.Path() << ": " << std::strerror(errno);
    }
    struct stat info {};
    ASSERT_EQ(stat(handed.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0440u) << "the ACL mask shows as the group's bits";
    EXPECT_EQ(Refusal(handed), std::nullopt);
}

}  // namespace
}  // namespace jokeserver
