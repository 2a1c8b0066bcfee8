#include "server/store/new_database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "server/store/joke_store.h"

namespace jokeserver {
namespace {

constexpr mode_t kDatabaseFileMode = 0600;

[[noreturn]] void Fail(const std::string& reason, int error) {
    std::string message = reason + ": " + std::strerror(error);
    throw StoreError(error == ENOSPC ? StoreErrorKind::Full : StoreErrorKind::Failure, message);
}

std::string FolderOf(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whoever may rename entries in the folder may swap the new file for one of
// their own between its making and its use: its owner, and everyone with write
// access unless the sticky bit (as on /tmp) limits them to their own files. A
// folder that is missing or can't be looked into is left to the open to report.
void RequireFolderOnlyWeMayChange(const std::string& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) return;
    std::string why;
    if (info.st_uid != geteuid() && info.st_uid != 0) {
        why = "it belongs to user " + std::to_string(info.st_uid);
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
        why = "mode " + Octal(info.st_mode) + ": group or others may write, no sticky bit";
    } else {
        return;
    }
    throw StoreError(StoreErrorKind::Failure,
                     "other users may change the folder " + folder + " (" + why +
                         ") and could swap the new file for one of theirs; use a folder that "
                         "only you (or root) may write to");
}

}  // namespace

bool CreateDatabaseFile(const std::string& path) {
    RequireFolderOnlyWeMayChange(FolderOf(path));
    int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kDatabaseFileMode);
    if (fd < 0 && errno == EEXIST) return false;
    if (fd < 0) Fail("cannot create it", errno);
    // The umask may have taken bits away; the mode is ours to say.
    if (fchmod(fd, kDatabaseFileMode) != 0) {
        int error = errno;
        close(fd);
        unlink(path.c_str());
        Fail("cannot make it private", error);
    }
    close(fd);
    return true;
}

std::string CreateUniqueDatabaseFile(const std::string& prefix) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix;
        for (int i = 0; i < 6; ++i) path += kLetters[letter(random)];
        if (CreateDatabaseFile(path)) return path;
    }
    Fail("cannot find a free name", EEXIST);
}

}  // namespace jokeserver
