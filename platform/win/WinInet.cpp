// The page fetch's four WinInet calls on Windows: the system's own internet
// library, so its proxy settings, cache, redirects and time limits apply.
//
// Each call that may block runs on a helper thread while the calling thread
// waits in a local event loop that leaves user input queued: the window keeps
// repainting, yet no click is handled before the fetch has ended. One request
// gets kOverallLimit from its opening to its last read; then it is closed,
// which makes WinInet give up, and what was read so far stands.

// Our header calls its handle type HINTERNET too; keep it apart from WinInet's.
#define HINTERNET QuillomatInternetHandlePointer
#include "platform/WinInet.h"
#undef HINTERNET

#include "platform/win/WinInetTesting.h"

#include <windows.h>
#include <wininet.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

struct InternetHandle {
    ::HINTERNET system = nullptr;
    Clock::time_point deadline{};  // requests only
};

namespace {

std::atomic<std::int64_t> overallLimitMs{30 * 1000};

// One blocking call on a helper thread. The state is shared, so a call that
// outlives its caller's patience writes only into memory of its own.
struct Call {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;         // the caller stopped waiting
    QEventLoop* waiting = nullptr;  // the caller's loop while it waits
    BOOL ok = FALSE;
    ::HINTERNET handle = nullptr;
    DWORD count = 0;
    std::vector<char> buffer;
};

// Runs `work(call)` on a helper thread and waits for it until `deadline`.
// Returns false when the deadline came first; the helper then finishes on
// its own.
template <typename Work>
bool RunUntil(const std::shared_ptr<Call>& call, Clock::time_point deadline, Work work) {
    std::thread([call, work] {
        work(*call);
        std::lock_guard<std::mutex> lock(call->mutex);
        call->done = true;
        if (call->waiting) {
            QMetaObject::invokeMethod(call->waiting, &QEventLoop::quit, Qt::QueuedConnection);
        }
        call->finished.notify_all();
    }).detach();

    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        std::unique_lock<std::mutex> lock(call->mutex);
        call->finished.wait_until(lock, deadline, [&] { return call->done; });
        call->abandoned = !call->done;
        return call->done;
    }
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
    for (;;) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        std::lock_guard<std::mutex> lock(call->mutex);
        if (call->done || !limit.isActive()) {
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

InternetHandle* InternetOpenW(const QString& agent, std::uint32_t accessType, const QString& proxy,
                              const QString& proxyBypass, std::uint32_t flags) {
    const std::wstring agentW = Wide(agent), proxyW = Wide(proxy), bypassW = Wide(proxyBypass);
    ::HINTERNET system =
        ::InternetOpenW(agentW.c_str(), accessType, OrNull(proxyW), OrNull(bypassW), flags);
    if (system == nullptr) return nullptr;
    auto* h = new InternetHandle;
    h->system = system;
    return h;
}

InternetHandle* InternetOpenUrlW(InternetHandle* internet, const QString& url,
                                 const QString& headers, std::uint32_t flags,
                                 std::uintptr_t context) {
    if (internet == nullptr) return nullptr;
    const auto deadline = Clock::now() + std::chrono::milliseconds(overallLimitMs.load());
    auto call = std::make_shared<Call>();
    const ::HINTERNET session = internet->system;
    const std::wstring urlW = Wide(url), headersW = Wide(headers);
    const bool inTime = RunUntil(call, deadline, [=](Call& c) {
        ::HINTERNET opened =
            ::InternetOpenUrlW(session, urlW.c_str(), OrNull(headersW),
                               static_cast<DWORD>(headersW.size()), flags, context);
        std::lock_guard<std::mutex> lock(c.mutex);
        // Too late: nobody will read or close it but us.
        if (c.abandoned && opened != nullptr)
            ::InternetCloseHandle(opened);
        else
            c.handle = opened;
    });
    std::lock_guard<std::mutex> lock(call->mutex);
    if (!inTime) {
        // Opened just before the caller gave up.
        if (call->handle != nullptr) ::InternetCloseHandle(call->handle);
        return nullptr;
    }
    if (call->handle == nullptr) return nullptr;
    auto* h = new InternetHandle;
    h->system = call->handle;
    h->deadline = deadline;
    return h;
}

bool InternetReadFile(InternetHandle* request, void* buffer, std::uint32_t toRead,
                      std::uint32_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (request == nullptr || request->system == nullptr || buffer == nullptr ||
        bytesRead == nullptr) {
        return false;
    }
    auto call = std::make_shared<Call>();
    call->buffer.resize(toRead);
    const ::HINTERNET system = request->system;
    const bool inTime = RunUntil(call, request->deadline, [=](Call& c) {
        // A plain read waits until the whole buffer is filled; asking first
        // what has arrived lets a slow answer be read as it comes, so that
        // what arrived before the overall limit is not lost with a pending read.
        DWORD available = 0;
        BOOL ok = ::InternetQueryDataAvailable(system, &available, 0, 0);
        DWORD count = 0;
        if (ok && available > 0) {
            ok = ::InternetReadFile(system, c.buffer.data(), std::min<DWORD>(available, toRead),
                                    &count);
        }
        std::lock_guard<std::mutex> lock(c.mutex);
        c.ok = ok;
        c.count = count;
    });
    if (!inTime) {
        // Closing makes WinInet abandon the pending read; the helper thread
        // then ends with a failure into its own buffer.
        ::InternetCloseHandle(request->system);
        request->system = nullptr;
        return false;
    }
    std::lock_guard<std::mutex> lock(call->mutex);
    if (!call->ok) return false;
    std::memcpy(buffer, call->buffer.data(), call->count);
    *bytesRead = call->count;
    return true;
}

bool InternetCloseHandle(InternetHandle* handle) {
    if (handle == nullptr) return false;
    if (handle->system != nullptr) ::InternetCloseHandle(handle->system);
    delete handle;
    return true;
}
