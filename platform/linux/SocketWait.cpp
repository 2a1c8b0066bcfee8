#include "platform/linux/SocketWait.h"

#include "platform/InputHold.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <poll.h>

#include <algorithm>
#include <memory>

namespace {

// Counts the calls of InterruptSocketWaits; a wait ends when it changes.
unsigned interruptions = 0;

SocketReady& Entry(std::vector<SocketReady>& ready, int fd) {
    auto it =
        std::find_if(ready.begin(), ready.end(), [fd](const SocketReady& r) { return r.fd == fd; });
    if (it != ready.end()) return *it;
    ready.push_back(SocketReady{fd, false, false, false});
    return ready.back();
}

std::vector<SocketReady> Poll(const std::vector<SocketInterest>& sockets, int timeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(sockets.size());
    for (const SocketInterest& s : sockets) {
        const auto events = static_cast<short>((s.read ? POLLIN : 0) | (s.write ? POLLOUT : 0));
        fds.push_back(pollfd{s.fd, events, 0});
    }
    std::vector<SocketReady> ready;
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return ready;
    for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        SocketReady& r = Entry(ready, p.fd);
        r.read = (p.revents & POLLIN) != 0;
        r.write = (p.revents & POLLOUT) != 0;
        r.error = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return ready;
}

// The same wait from a local event loop. Input events stay queued: the caller is
// an event handler that must run to its end before the next click is handled.
std::vector<SocketReady> WaitInEventLoop(const std::vector<SocketInterest>& sockets,
                                         int timeoutMs) {
    std::vector<SocketReady> ready;
    bool woken = false;
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    const auto watch = [&](int fd, QSocketNotifier::Type type) {
        auto notifier = std::make_unique<QSocketNotifier>(fd, type);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&ready, &woken, fd, type] {
            SocketReady& r = Entry(ready, fd);
            (type == QSocketNotifier::Read ? r.read : r.write) = true;
            woken = true;
        });
        notifiers.push_back(std::move(notifier));
    };
    for (const SocketInterest& s : sockets) {
        if (s.read) watch(s.fd, QSocketNotifier::Read);
        if (s.write) watch(s.fd, QSocketNotifier::Write);
    }
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&woken] { woken = true; });
    if (timeoutMs >= 0) timer.start(timeoutMs);
    // Under a hold, input reaches the hold, which keeps it or lets a way out
    // through; without one, the toolkit keeps all of it queued.
    const QEventLoop::ProcessEventsFlags flags =
        TInputHold::Active() ? QEventLoop::WaitForMoreEvents
                             : QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents;
    // Not QEventLoop::exec: that returns at once while the application is
    // quitting, and this wait must last until the transfer has news.
    const unsigned interruptionsBefore = interruptions;
    while (!woken && interruptions == interruptionsBefore) QCoreApplication::processEvents(flags);
    return ready;
}

}  // namespace

std::vector<SocketReady> WaitForSockets(const std::vector<SocketInterest>& sockets, int timeoutMs) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && app->thread() == QThread::currentThread()) {
        return WaitInEventLoop(sockets, timeoutMs);
    }
    return Poll(sockets, timeoutMs);
}

void InterruptSocketWaits() {
    ++interruptions;
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        dispatcher->wakeUp();
    }
}
