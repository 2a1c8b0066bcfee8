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

TSocketReady& Entry(std::vector<TSocketReady>& Ready, int Fd) {
    auto it = std::find_if(Ready.begin(), Ready.end(),
                           [Fd](const TSocketReady& r) { return r.Fd == Fd; });
    if (it != Ready.end()) return *it;
    Ready.push_back(TSocketReady{Fd, false, false, false});
    return Ready.back();
}

std::vector<TSocketReady> Poll(const std::vector<TSocketInterest>& Sockets, int TimeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(Sockets.size());
    for (const TSocketInterest& s : Sockets) {
        const auto events = static_cast<short>((s.Read ? POLLIN : 0) | (s.Write ? POLLOUT : 0));
        fds.push_back(pollfd{s.Fd, events, 0});
    }
    std::vector<TSocketReady> ready;
    if (::poll(fds.data(), fds.size(), TimeoutMs) <= 0) return ready;
    for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        TSocketReady& r = Entry(ready, p.fd);
        r.Read = (p.revents & POLLIN) != 0;
        r.Write = (p.revents & POLLOUT) != 0;
        r.Error = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return ready;
}

// The same wait from a local event loop. Input events stay queued: the caller is
// an event handler that must run to its end before the next click is handled.
std::vector<TSocketReady> WaitInEventLoop(const std::vector<TSocketInterest>& Sockets,
                                          int TimeoutMs) {
    std::vector<TSocketReady> ready;
    bool woken = false;
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    const auto watch = [&](int fd, QSocketNotifier::Type type) {
        auto notifier = std::make_unique<QSocketNotifier>(fd, type);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&ready, &woken, fd, type] {
            TSocketReady& r = Entry(ready, fd);
            (type == QSocketNotifier::Read ? r.Read : r.Write) = true;
            woken = true;
        });
        notifiers.push_back(std::move(notifier));
    };
    for (const TSocketInterest& s : Sockets) {
        if (s.Read) watch(s.Fd, QSocketNotifier::Read);
        if (s.Write) watch(s.Fd, QSocketNotifier::Write);
    }
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&woken] { woken = true; });
    if (TimeoutMs >= 0) timer.start(TimeoutMs);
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

std::vector<TSocketReady> WaitForSockets(const std::vector<TSocketInterest>& Sockets,
                                         int TimeoutMs) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && app->thread() == QThread::currentThread()) {
        return WaitInEventLoop(Sockets, TimeoutMs);
    }
    return Poll(Sockets, TimeoutMs);
}

void InterruptSocketWaits() {
    ++interruptions;
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        dispatcher->wakeUp();
    }
}
