// The token key file: made when missing, kept when present, refused when unusable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "TempDir.h"
#include "server/publish/secret_file.h"

namespace jokeserver {
namespace {

void Write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SecretFile, MadePrivateWhenMissingAndKeptAfterwards) {
    testsupport::TempDir dir;
    std::string path = (dir.path() / "key").string();
    std::string made = LoadOrCreateSecret(path);
    EXPECT_EQ(made.size(), kMinSecretBytes);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(LoadOrCreateSecret(path), made);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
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
        std::filesystem::path path = dir.path() / c.name;
        if (std::string(c.name) == "in a missing folder") path = dir.path() / "no" / "key";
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
    Write(dir.path() / "exactly enough", std::string(32, 's'));
    EXPECT_EQ(LoadOrCreateSecret((dir.path() / "exactly enough").string()), std::string(32, 's'));
}

}  // namespace
}  // namespace jokeserver
