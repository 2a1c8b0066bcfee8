#include "server/publish/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "server/publish/crypto.h"

namespace jokeserver {
namespace {

// More than any sensible key; a bigger file is not a key file.
constexpr size_t kMaxSecretBytes = 4096;

[[noreturn]] void Fail(const std::string& path, const std::string& what, int error = 0) {
    std::string message = "secret file " + path + ": " + what;
    if (error != 0) message += ": " + std::string(std::strerror(error));
    throw std::runtime_error(message);
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Writes a new key beside the path and links it into place, so that an
// instance starting at the same moment never reads a half-written key; when
// another one won the race, its key stays.
void CreateSecret(const std::string& path) {
    std::string temporary = path + ".new-XXXXXX";
    int fd = mkstemp(temporary.data());  // mode 0600
    if (fd < 0) Fail(path, "cannot create it", errno);
    bool written = WriteAll(fd, RandomBytes(kMinSecretBytes)) && fsync(fd) == 0;
    int writeError = errno;
    close(fd);
    if (!written) {
        unlink(temporary.c_str());
        Fail(path, "cannot write it", writeError);
    }
    int linked = link(temporary.c_str(), path.c_str());
    int linkError = errno;
    unlink(temporary.c_str());
    if (linked != 0 && linkError != EEXIST) Fail(path, "cannot create it", linkError);
}

// Whether systemd handed the file over: it sits in the unit's credentials
// directory (ExecStart names it as %d/NAME).
bool IsSystemdCredential(const std::string& path) {
    const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
    if (!directory || !*directory) return false;
    std::error_code fileError, directoryError;
    std::filesystem::path file = std::filesystem::canonical(path, fileError);
    std::filesystem::path credentials = std::filesystem::canonical(directory, directoryError);
    return !fileError && !directoryError && file.parent_path() == credentials;
}

// Refuses a key that group or others may read, write or run. systemd writes a
// credential read-only for its owner (0400) and grants the service's user read
// access with an ACL entry, whose mask shows in the group bits: 0440. Its
// credentials directory is private to the service, so that group bit is no leak.
void RequirePrivate(const std::string& path, mode_t mode) {
    mode_t allowed = IsSystemdCredential(path) ? S_IRGRP : 0;
    if ((mode & 077 & ~allowed) == 0) return;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    Fail(path, std::string("group or others may read or change it (mode ") + octal +
                   "); make it private with: chmod 600 " + path);
}

// Refuses a key another user owns, as ssh does: its owner may read, change or
// swap it whatever its mode (a root server reads it all the same). systemd's
// own copy of a credential stays root's, with read access granted to the
// service's user.
void RequireOwnedByUs(const std::string& path, uid_t owner) {
    uid_t us = geteuid();
    if (owner == us || (owner == 0 && IsSystemdCredential(path))) return;
    Fail(path, "owned by user " + std::to_string(owner) + ", not by the user the server runs as (" +
                   std::to_string(us) + "); make it yours with: chown " + std::to_string(us) + " " +
                   path);
}

}  // namespace

std::string LoadOrCreateSecret(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        CreateSecret(path);
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) Fail(path, "cannot read it", errno);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        int statError = errno;
        close(fd);
        Fail(path, "cannot read it", statError);
    }
    std::string secret;
    char chunk[1024];
    while (secret.size() <= kMaxSecretBytes) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int readError = errno;
            close(fd);
            Fail(path, "cannot read it", readError);
        }
        if (got == 0) break;
        secret.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    if (secret.size() < kMinSecretBytes) {
        Fail(path, "holds " + std::to_string(secret.size()) + " bytes; a key needs at least " +
                       std::to_string(kMinSecretBytes) + " (delete it to have a new one made)");
    }
    if (secret.size() > kMaxSecretBytes) {
        Fail(path, "is larger than " + std::to_string(kMaxSecretBytes) + " bytes; not a key file");
    }
    RequireOwnedByUs(path, info.st_uid);
    RequirePrivate(path, info.st_mode);
    return secret;
}

std::string DefaultSecretPath(const std::string& databasePath) {
    return databasePath + ".secret";
}

}  // namespace jokeserver
