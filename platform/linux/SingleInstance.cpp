// One instance per user and session on Linux: a Unix socket in the user's
// runtime folder, named after the display. A later start that can connect asks
// the first one for its window and ends. Plain sockets, not Qt Network: loading
// that library alone took a tenth of the start.
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace {

// How long a later start waits for the running one to take its request.
constexpr int kAskTimeoutMs = 3000;

// Per user: the user's runtime folder. Per desktop session: the display.
QByteArray SocketPath() {
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) display = QGuiApplication::platformName();
    display.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                             QStringLiteral("/quillomat-") + display);
}

// The socket address for `path`, or none when the path is too long for one.
std::optional<sockaddr_un> Address(const QByteArray& path) {
    sockaddr_un address{};
    if (path.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    return address;
}

// Held while this start decides whether it is the first, so that two starts at
// the same moment decide one after the other. The system lets go of it when the
// process ends, however it ends; nothing is synced to disk.
class StartLock {
public:
    explicit StartLock(const QByteArray& path)
        : fd_(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~StartLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

private:
    int fd_;
};

// Returns whether a running instance took the request for its window.
bool AskRunningInstance(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool asked = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        asked = true;
        (void)::send(fd, "show\n", 5, MSG_NOSIGNAL);
        // The running instance hangs up once it has the request.
        pollfd hangUp{fd, POLLIN, 0};
        char byte;
        if (::poll(&hangUp, 1, kAskTimeoutMs) > 0) (void)::recv(fd, &byte, 1, 0);
    }
    ::close(fd);
    return asked;
}

// The listening socket of the first instance; its file goes with it.
class Listener : public QObject {
public:
    Listener(int fd, QByteArray path, std::function<QWidget*()> activate)
        : QObject(QCoreApplication::instance()),
          fd_(fd),
          path_(std::move(path)),
          activate_(std::move(activate)),
          notifier_(fd, QSocketNotifier::Read, this) {
        // The socket file's own inode (the descriptor's is the socket's).
        struct stat info {};
        if (::stat(path_.constData(), &info) == 0) inode_ = info.st_ino;
        connect(&notifier_, &QSocketNotifier::activated, this, &Listener::TakeRequests);
    }
    ~Listener() override {
        ::close(fd_);
        // Only our own file: a later instance may have put its own there.
        struct stat info {};
        if (::stat(path_.constData(), &info) == 0 && info.st_ino == inode_) {
            ::unlink(path_.constData());
        }
    }

private:
    void TakeRequests() {
        for (;;) {
            const int caller = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (caller < 0) return;
            activate_();
            ::close(caller);  // hanging up tells the caller it was heard
        }
    }

    int fd_;
    QByteArray path_;
    std::function<QWidget*()> activate_;
    QSocketNotifier notifier_;
    ino_t inode_ = 0;
};

}  // namespace

bool ClaimSingleInstance(std::function<QWidget*()> activate) {
    const QByteArray path = SocketPath();
    const std::optional<sockaddr_un> address = Address(path);
    // Without a socket this start runs; later ones may then run beside it.
    if (!address) return true;
    const StartLock lock(path + ".lock");
    if (AskRunningInstance(*address)) return false;
    // Nobody answers: a socket file left by an instance that was killed.
    ::unlink(path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;
    const mode_t mask = ::umask(0077);  // the user's own, as the folder is
    const bool listening =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
        ::listen(fd, 8) == 0;
    ::umask(mask);
    if (!listening) {
        ::close(fd);
        return true;
    }
    new Listener(fd, path, std::move(activate));
    return true;
}
