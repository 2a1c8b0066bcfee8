// One instance per user and session on Linux: a local socket in the user's
// runtime folder, named after the display. A later start that can connect asks
// the first one for its window and ends.
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// How long a later start waits for the running one to take its request.
constexpr int kAskTimeoutMs = 3000;

// Per user: the user's runtime folder. Per desktop session: the display.
QString ServerName() {
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) display = QGuiApplication::platformName();
    display.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/quillomat-") + display;
}

// Held while this start decides whether it is the first, so that two starts at
// the same moment decide one after the other. The system lets go of it when the
// process ends, however it ends; nothing is synced to disk (QLockFile's sync
// cost more than the rest of the check).
class StartLock {
public:
    explicit StartLock(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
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
bool AskRunningInstance(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kAskTimeoutMs)) return false;
    socket.write("show\n");
    socket.flush();
    // The running instance hangs up once it has the request.
    if (socket.state() == QLocalSocket::ConnectedState) {
        socket.waitForDisconnected(kAskTimeoutMs);
    }
    return true;
}

}  // namespace

bool ClaimSingleInstance(std::function<QWidget*()> activate) {
    const QString name = ServerName();
    const StartLock lock(name + QStringLiteral(".lock"));
    if (AskRunningInstance(name)) return false;
    // Nobody answers: a socket file left by an instance that was killed.
    QLocalServer::removeServer(name);
    auto* server = new QLocalServer(QCoreApplication::instance());
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        // Without the socket this start still runs; later ones may run beside it.
        delete server;
        return true;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, activate] {
        while (QLocalSocket* caller = server->nextPendingConnection()) {
            QObject::connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
            activate();
            caller->disconnectFromServer();
        }
    });
    return true;
}
