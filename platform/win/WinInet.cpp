// The page fetch's four WinInet calls on Windows: the system's own internet
// library, so its proxy settings, cache, redirects and time limits apply.
//
// Each call that may block runs on a helper thread while the calling thread
// waits in a local event loop that leaves user input queued: the window keeps
// repainting, yet no click is handled before the fetch has ended (under a
// TInputHold, which lets the ways out of the program through). One request gets
// kInternetTransferTimeoutSeconds from its opening to its last read; then it is
// closed, which makes WinInet give up, and what was read so far stands. Closing
// is also how InternetAbortRequests ends the calls in progress at once.

#include "platform/WinInet.h"

#include "platform/InputHold.h"
#include "platform/WinInetTesting.h"
#include "platform/win/SystemInternet.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// A thread of one request's own, on which its blocking calls run one after
// the other (a thread per call costs more than a read under Wine). When its
// owner lets go, it finishes the call at hand and ends; the queue is shared,
// so nothing it touches goes away before it does.
class Helper {
public:
    Helper() : queue_(std::make_shared<Queue>()) {
        std::thread([q = queue_] {
            std::unique_lock<std::mutex> lock(q->mutex);
            for (;;) {
                q->ready.wait(lock, [&] { return q->quit || !q->jobs.empty(); });
                if (q->jobs.empty()) return;
                std::function<void()> job = std::move(q->jobs.front());
                q->jobs.pop_front();
                lock.unlock();
                job();
                lock.lock();
            }
        }).detach();
    }
    ~Helper() {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->quit = true;
        queue_->jobs.clear();
        queue_->ready.notify_all();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    void Post(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
        queue_->ready.notify_all();
    }

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> jobs;
        bool quit = false;
    };
    std::shared_ptr<Queue> queue_;
};

}  // namespace

struct InternetHandle {
    systeminternet::Handle system = nullptr;
    // Requests only:
    Clock::time_point deadline{};
    std::unique_ptr<Helper> helper;
};

namespace {

std::atomic<std::int64_t> overallLimitMs{kInternetTransferTimeoutSeconds * 1000};

// What InternetAbortRequests ends, all on the window's thread: the open handles
// (closing one makes the call blocked on it on a helper thread give up) and the
// loops waiting for such calls. `aborts` counts the calls, so a wait that began
// before one ends.
std::set<InternetHandle*> openHandles;
std::set<QEventLoop*> waitingLoops;
unsigned aborts = 0;

// One blocking call on a helper thread. The state is shared, so a call that
// outlives its caller's patience writes only into memory of its own.
struct Call {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;         // the caller stopped waiting
    QEventLoop* waiting = nullptr;  // the caller's loop while it waits
    bool ok = false;
    systeminternet::Handle handle = nullptr;
    std::uint32_t count = 0;
    std::vector<char> buffer;
};

// Runs `work(call)` on `helper` and waits for it until `deadline`. Returns
// false when the deadline came first; the call then finishes on its own.
template <typename Work>
bool RunUntil(Helper& helper, const std::shared_ptr<Call>& call, Clock::time_point deadline,
              Work work) {
    helper.Post([call, work] {
        work(*call);
        std::lock_guard<std::mutex> lock(call->mutex);
        call->done = true;
        if (call->waiting) {
            QMetaObject::invokeMethod(call->waiting, &QEventLoop::quit, Qt::QueuedConnection);
        }
        call->finished.notify_all();
    });

    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        std::unique_lock<std::mutex> lock(call->mutex);
        call->finished.wait_until(lock, deadline, [&] { return call->done; });
        call->abandoned = !call->done;
        return call->done;
    }
    const unsigned abortsBefore = aborts;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    {
        std::lock_guard<std::mutex> lock(call->mutex);
        if (call->done) return true;
        call->waiting = &loop;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    limit.start(std::max<std::chrono::milliseconds>(left, std::chrono::milliseconds(0)));
    // Under a hold, input reaches the hold, which keeps it or lets a way out
    // through; without one, the toolkit keeps all of it queued.
    const QEventLoop::ProcessEventsFlags flags =
        TInputHold::Active() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
    waitingLoops.insert(&loop);
    for (;;) {
        loop.exec(flags);
        std::lock_guard<std::mutex> lock(call->mutex);
        if (call->done || !limit.isActive() || aborts != abortsBefore) {
            waitingLoops.erase(&loop);
            call->waiting = nullptr;
            call->abandoned = !call->done;
            return call->done;
        }
    }
}

std::wstring Wide(const QString& text) {
    return text.toStdWString();
}

const wchar_t* OrNull(const std::wstring& text) {
    return text.empty() ? nullptr : text.c_str();
}

}  // namespace

void SetInternetOverallLimitForTesting(std::chrono::milliseconds limit) {
    overallLimitMs = limit.count();
}

std::chrono::milliseconds InternetOverallLimitForTesting() {
    return std::chrono::milliseconds(overallLimitMs.load());
}

InternetHandle* InternetOpenW(const QString& agent, std::uint32_t accessType, const QString& proxy,
                              const QString& proxyBypass, std::uint32_t flags) {
    const std::wstring agentW = Wide(agent), proxyW = Wide(proxy), bypassW = Wide(proxyBypass);
    systeminternet::Handle system =
        systeminternet::Open(agentW.c_str(), accessType, OrNull(proxyW), OrNull(bypassW), flags);
    if (system == nullptr) return nullptr;
    auto* h = new InternetHandle;
    h->system = system;
    openHandles.insert(h);
    return h;
}

InternetHandle* InternetOpenUrlW(InternetHandle* internet, const QString& url,
                                 const QString& headers, std::uint32_t flags,
                                 std::uintptr_t context) {
    if (internet == nullptr || internet->system == nullptr) return nullptr;
    const auto deadline = Clock::now() + std::chrono::milliseconds(overallLimitMs.load());
    auto call = std::make_shared<Call>();
    const systeminternet::Handle session = internet->system;
    const std::wstring urlW = Wide(url), headersW = Wide(headers);
    auto helper = std::make_unique<Helper>();
    const bool inTime = RunUntil(*helper, call, deadline, [=](Call& c) {
        systeminternet::Handle opened =
            systeminternet::OpenUrl(session, urlW.c_str(), OrNull(headersW),
                                    static_cast<std::uint32_t>(headersW.size()), flags, context);
        std::lock_guard<std::mutex> lock(c.mutex);
        // Too late: nobody will read or close it but us.
        if (c.abandoned && opened != nullptr)
            systeminternet::Close(opened);
        else
            c.handle = opened;
    });
    std::lock_guard<std::mutex> lock(call->mutex);
    if (!inTime) {
        // Opened just before the caller gave up.
        if (call->handle != nullptr) systeminternet::Close(call->handle);
        return nullptr;
    }
    if (call->handle == nullptr) return nullptr;
    auto* h = new InternetHandle;
    h->system = call->handle;
    h->deadline = deadline;
    h->helper = std::move(helper);
    openHandles.insert(h);
    return h;
}

bool InternetReadFile(InternetHandle* request, void* buffer, std::uint32_t toRead,
                      std::uint32_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (request == nullptr || request->system == nullptr || !request->helper || buffer == nullptr ||
        bytesRead == nullptr) {
        return false;
    }
    auto call = std::make_shared<Call>();
    call->buffer.resize(toRead);
    const systeminternet::Handle system = request->system;
    const bool inTime = RunUntil(*request->helper, call, request->deadline, [=](Call& c) {
        // A plain read waits until the whole buffer is filled. Taking what
        // has arrived, piece by piece, keeps what came before the overall
        // limit visible to the caller, who may stop waiting at any time.
        std::uint32_t filled = 0;
        bool ok = true;
        while (filled < toRead) {
            std::uint32_t available = 0;
            if (!systeminternet::BytesAvailable(system, &available)) {
                ok = false;
                break;
            }
            if (available == 0) break;  // end of the body
            std::uint32_t count = 0;
            if (!systeminternet::Read(system, c.buffer.data() + filled,
                                      std::min<std::uint32_t>(available, toRead - filled),
                                      &count)) {
                ok = false;
                break;
            }
            if (count == 0) break;
            filled += count;
            std::lock_guard<std::mutex> lock(c.mutex);
            c.count = filled;
        }
        std::lock_guard<std::mutex> lock(c.mutex);
        // A failure after some bytes shows on the next read.
        c.ok = ok || filled > 0;
    });
    std::uint32_t count = 0;
    bool ok = false;
    {
        // The bytes up to `count` are final even while the helper goes on.
        std::lock_guard<std::mutex> lock(call->mutex);
        count = call->count;
        ok = call->ok;
    }
    if (!inTime) {
        // The overall limit: keep what arrived and close, which makes WinInet
        // abandon the pending read; the helper ends into its own buffer.
        if (request->system != nullptr) systeminternet::Close(request->system);
        request->system = nullptr;
        if (count == 0) return false;
    } else if (!ok) {
        return false;
    }
    std::memcpy(buffer, call->buffer.data(), count);
    *bytesRead = count;
    return true;
}

bool InternetCloseHandle(InternetHandle* handle) {
    if (handle == nullptr) return false;
    openHandles.erase(handle);
    if (handle->system != nullptr) systeminternet::Close(handle->system);
    delete handle;
    return true;
}

void InternetAbortRequests() {
    ++aborts;
    // Closing a session also ends an open in progress on it, before it has a
    // request handle of its own. The handles stay ours until their owner closes them.
    for (InternetHandle* handle : openHandles) {
        if (handle->system != nullptr) systeminternet::Close(handle->system);
        handle->system = nullptr;
    }
    for (QEventLoop* loop : waitingLoops) loop->quit();
}

// WinInet is loaded with the program: nothing to get ready.
void InternetPrepare() {}
