// One instance per user and screen on Linux: a Unix socket in the abstract
// namespace, named after the user and the screen. A later start that can
// connect asks the first one for its window and ends. The name depends on
// nothing in the environment but the screen, whose name is put in one form
// first, so that one screen has one instance however a start names it (":0",
// ":0.0", "unix:0") and whether or not it has a runtime folder; the kernel
// frees the name with the process, however it ends. Plain sockets, not Qt
// Network: loading that library alone took a tenth of the start.
#include "platform/SingleInstance.h"

#include "platform/linux/DisplayName.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <thread>

namespace {

// How long a later start waits for the running one to take its request.
constexpr int kAskTimeoutMs = 3000;
// How long a start waits for an instance that holds the name but does not
// listen yet (two starts at the same moment).
constexpr auto kListenWait = std::chrono::seconds(1);

// The screen this process shows on, in one form; none on a platform whose
// screen belongs to the process alone (offscreen, minimal).
std::optional<QString> ScreenName() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        return std::nullopt;
    }
    // A Wayland session's X server (Xwayland) shows on the same screen: the
    // compositor names it for both.
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!wayland.isEmpty()) return QStringLiteral("wayland:") + QFileInfo(wayland).fileName();
    const QString display = qEnvironmentVariable("DISPLAY");
    if (!display.isEmpty()) return QStringLiteral("x11:") + CanonicalDisplayName(display);
    return platform;
}

// The abstract socket address of this user on `screen`, and its length.
struct Address {
    sockaddr_un address{};
    socklen_t length = 0;
};

Address AddressFor(const QString& screen) {
    QByteArray name = "quillomat/" + QByteArray::number(::getuid()) + '/' + screen.toUtf8();
    Address result;
    // The first byte of the path stays 0: the abstract namespace.
    if (name.size() >= static_cast<qsizetype>(sizeof result.address.sun_path)) {
        name = "quillomat/" + QByteArray::number(::getuid()) + '/' +
               QCryptographicHash::hash(screen.toUtf8(), QCryptographicHash::Sha256).toHex();
    }
    result.address.sun_family = AF_UNIX;
    std::memcpy(result.address.sun_path + 1, name.constData(),
                static_cast<std::size_t>(name.size()));
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                           static_cast<std::size_t>(name.size()));
    return result;
}

// Whether the peer of a connected socket runs as this user: anyone may use a
// name of the abstract namespace.
bool PeerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

enum class Answer {
    Taken,     // a running instance of this user took the request for its window
    NotOurs,   // another user's process holds the name
    NoAnswer,  // nobody listens (yet)
};

Answer AskRunningInstance(const Address& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Answer::NoAnswer;
    Answer answer = Answer::NoAnswer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
        if (!PeerIsThisUser(fd)) {
            answer = Answer::NotOurs;
        } else {
            answer = Answer::Taken;
            (void)::send(fd, "show\n", 5, MSG_NOSIGNAL);
            // The running instance hangs up once it has the request.
            pollfd hangUp{fd, POLLIN, 0};
            char byte;
            if (::poll(&hangUp, 1, kAskTimeoutMs) > 0) (void)::recv(fd, &byte, 1, 0);
        }
    }
    ::close(fd);
    return answer;
}

// The listening socket of the first instance.
class Listener : public QObject {
public:
    Listener(int fd, std::function<QWidget*()> activate)
        : QObject(QCoreApplication::instance()),
          fd_(fd),
          activate_(std::move(activate)),
          notifier_(fd, QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this, &Listener::TakeRequests);
    }
    ~Listener() override { ::close(fd_); }

private:
    void TakeRequests() {
        for (;;) {
            const int caller = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (caller < 0) return;
            if (PeerIsThisUser(caller)) activate_();
            ::close(caller);  // hanging up tells the caller it was heard
        }
    }

    int fd_;
    std::function<QWidget*()> activate_;
    QSocketNotifier notifier_;
};

// Returns the listening socket on `address`, or -1 with errno set.
int Listen(const Address& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0 &&
        ::listen(fd, 8) == 0) {
        return fd;
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

bool ClaimSingleInstance(std::function<QWidget*()> activate) {
    const std::optional<QString> screen = ScreenName();
    if (!screen) return true;
    const Address address = AddressFor(*screen);
    const auto giveUp = std::chrono::steady_clock::now() + kListenWait;
    for (;;) {
        const int fd = Listen(address);
        if (fd >= 0) {
            new Listener(fd, std::move(activate));
            return true;
        }
        // Without a socket this start runs; later ones may then run beside it.
        if (errno != EADDRINUSE) return true;
        switch (AskRunningInstance(address)) {
            case Answer::Taken:
                return false;
            case Answer::NotOurs:
                return true;
            case Answer::NoAnswer:
                // Bound by a start that listens a moment later, or by one just
                // ended: try again.
                if (std::chrono::steady_clock::now() > giveUp) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                break;
        }
    }
}
