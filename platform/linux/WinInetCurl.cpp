// WinInet stand-in over libcurl's multi interface, so that opening a request
// waits only for the headers and each read pulls the body on demand. The
// transfer is driven socket by socket (curl_multi_socket_action), so that its
// waits can run from the window's event loop. libcurl itself is loaded at run
// time (linux/CurlLibrary.h), so every call goes through its table.
#include "platform/WinInet.h"

#include "platform/WinInetTesting.h"
#include "platform/linux/CurlLibrary.h"
#include "platform/linux/SocketWait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct InternetHandle {
    enum class Kind { Session, Request };
    explicit InternetHandle(Kind k) : kind(k) {}
    Kind kind;
    const CurlLibrary* curl = nullptr;
    // Session
    std::string agent;
    // Request
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::string pending;  // body bytes received but not yet read
    std::size_t pendingStart = 0;
    bool paused = false;  // curl holds back body bytes until the reader catches up
    bool headersDone = false;
    bool finished = false;
    std::atomic<bool> aborted{false};  // InternetAbortRequests: the program is ending
    CURLcode result = CURLE_OK;
    std::map<curl_socket_t, int> sockets;  // what curl waits for on each (CURL_POLL_*)
    std::optional<std::chrono::steady_clock::time_point> timerDue;  // when curl wants a call
};

namespace {

std::atomic<std::int64_t> overallLimitMs{kInternetTransferTimeoutSeconds * 1000};

// The requests open now, for InternetAbortRequests.
std::mutex openRequestsMutex;
std::set<InternetHandle*> openRequests;

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* h = static_cast<InternetHandle*>(user);
    const size_t n = size * count;
    // A blank line ends a header block. With redirects several blocks arrive;
    // only a block with no further redirect leads to body bytes, so the
    // "headers done" mark is refined by the first body byte or the end.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
        long code = 0;
        h->curl->easy_getinfo(h->easy, CURLINFO_RESPONSE_CODE, &code);
        char* location = nullptr;
        h->curl->easy_getinfo(h->easy, CURLINFO_REDIRECT_URL, &location);
        if (location == nullptr && code >= 200) h->headersDone = true;
    }
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* h = static_cast<InternetHandle*>(user);
    const size_t n = size * count;
    h->headersDone = true;
    if (h->pendingStart < h->pending.size()) {
        // One transfer step may bring many socket reads; keep at most one
        // chunk here and let curl hold the rest until it is read.
        h->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    h->pending.assign(data, n);
    h->pendingStart = 0;
    return n;
}

int OnSocket(CURL* /*easy*/, curl_socket_t socket, int what, void* user, void* /*socketp*/) {
    auto* h = static_cast<InternetHandle*>(user);
    if (what == CURL_POLL_REMOVE) {
        h->sockets.erase(socket);
    } else {
        h->sockets[socket] = what;
    }
    return 0;
}

int OnTimer(CURLM* /*multi*/, long timeoutMs, void* user) {
    auto* h = static_cast<InternetHandle*>(user);
    if (timeoutMs < 0) {
        h->timerDue.reset();
    } else {
        h->timerDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    return 0;
}

// Longest single wait; curl always has a timer while it works, this is a backstop.
constexpr int kMaxWaitMs = 1000;

// Milliseconds until curl's timer is due (0 when it is), at most kMaxWaitMs.
int WaitMs(const InternetHandle* h) {
    if (!h->timerDue) return kMaxWaitMs;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *h->timerDue - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, kMaxWaitMs));
}

void CollectFinished(InternetHandle* h) {
    int queued = 0;
    while (CURLMsg* msg = h->curl->multi_info_read(h->multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
            h->finished = true;
            h->result = msg->data.result;
        }
    }
}

// Runs the transfer until `ready` holds or it ends: waits for curl's sockets or
// its timer and hands curl what happened. Returns false on a failure of curl
// itself and when the request was aborted.
template <typename Ready>
bool Pump(InternetHandle* h, Ready ready) {
    while (!h->finished && !ready()) {
        if (h->aborted) return false;
        std::vector<SocketInterest> interest;
        for (const auto& [socket, what] : h->sockets) {
            interest.push_back(SocketInterest{static_cast<int>(socket), (what & CURL_POLL_IN) != 0,
                                              (what & CURL_POLL_OUT) != 0});
        }
        const int waitMs = WaitMs(h);
        const std::vector<SocketReady> events =
            waitMs > 0 ? WaitForSockets(interest, waitMs) : std::vector<SocketReady>{};
        int running = 0;
        for (const SocketReady& e : events) {
            const int mask = (e.read ? CURL_CSELECT_IN : 0) | (e.write ? CURL_CSELECT_OUT : 0) |
                             (e.error ? CURL_CSELECT_ERR : 0);
            if (h->curl->multi_socket_action(h->multi, e.fd, mask, &running) != CURLM_OK) {
                return false;
            }
        }
        // Also after a wait that saw nothing: curl then checks its own time limits.
        const bool due = h->timerDue && std::chrono::steady_clock::now() >= *h->timerDue;
        if (due) h->timerDue.reset();
        if ((due || events.empty()) &&
            h->curl->multi_socket_action(h->multi, CURL_SOCKET_TIMEOUT, 0, &running) != CURLM_OK) {
            return false;
        }
        CollectFinished(h);
    }
    return !h->aborted;
}

void FreeRequest(InternetHandle* h) {
    {
        std::lock_guard<std::mutex> lock(openRequestsMutex);
        openRequests.erase(h);
    }
    if (h->multi && h->easy) h->curl->multi_remove_handle(h->multi, h->easy);
    if (h->easy) h->curl->easy_cleanup(h->easy);
    if (h->multi) h->curl->multi_cleanup(h->multi);
    h->easy = nullptr;
    h->multi = nullptr;
}

}  // namespace

HINTERNET InternetOpenW(const QString& agent, std::uint32_t accessType, const QString& proxy,
                        const QString& proxyBypass, std::uint32_t /*flags*/) {
    // Only the preconfigured proxy is supported: curl takes it from the
    // environment (http_proxy, no_proxy) as a desktop's settings give it.
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG || !proxy.isEmpty() || !proxyBypass.isEmpty()) {
        return nullptr;
    }
    // Without libcurl no request can be opened, as without a network.
    const CurlLibrary* curl = Curl();
    if (curl == nullptr) return nullptr;
    auto* h = new InternetHandle(InternetHandle::Kind::Session);
    h->curl = curl;
    h->agent = agent.toStdString();
    return h;
}

HINTERNET InternetOpenUrlW(HINTERNET internet, const QString& url, const QString& headers,
                           std::uint32_t /*flags*/, std::uintptr_t /*context*/) {
    if (internet == nullptr || internet->kind != InternetHandle::Kind::Session) return nullptr;
    if (!headers.isEmpty()) return nullptr;  // not needed by this program
    auto* h = new InternetHandle(InternetHandle::Kind::Request);
    const CurlLibrary* curl = internet->curl;
    h->curl = curl;
    h->multi = curl->multi_init();
    h->easy = curl->easy_init();
    if (!h->multi || !h->easy) {
        InternetCloseHandle(h);
        return nullptr;
    }
    const std::string address = url.toStdString();
    CURL* e = h->easy;
    curl->easy_setopt(e, CURLOPT_URL, address.c_str());
    curl->easy_setopt(e, CURLOPT_USERAGENT, internet->agent.c_str());
    curl->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl->easy_setopt(e, CURLOPT_MAXREDIRS, 30L);
    curl->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl->easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kInternetConnectTimeoutSeconds);
    // Fail a transfer that receives nothing for the receive time-out.
    curl->easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl->easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kInternetReceiveTimeoutSeconds);
    // A server that trickles a byte now and then never trips the limit above.
    curl->easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(overallLimitMs.load()));
    curl->easy_setopt(e, CURLOPT_BUFFERSIZE, 65536L);
    curl->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl->easy_setopt(e, CURLOPT_HEADERDATA, h);
    curl->easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl->easy_setopt(e, CURLOPT_WRITEDATA, h);
    curl->multi_setopt(h->multi, CURLMOPT_SOCKETFUNCTION, &OnSocket);
    curl->multi_setopt(h->multi, CURLMOPT_SOCKETDATA, h);
    curl->multi_setopt(h->multi, CURLMOPT_TIMERFUNCTION, &OnTimer);
    curl->multi_setopt(h->multi, CURLMOPT_TIMERDATA, h);
    {
        std::lock_guard<std::mutex> lock(openRequestsMutex);
        openRequests.insert(h);
    }
    if (curl->multi_add_handle(h->multi, e) != CURLM_OK ||
        !Pump(h, [h] { return h->headersDone; })) {
        InternetCloseHandle(h);
        return nullptr;
    }
    long code = 0;
    curl->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    if (!h->headersDone && (h->result != CURLE_OK || code == 0)) {
        // No answer at all: the address could not be opened.
        InternetCloseHandle(h);
        return nullptr;
    }
    return h;
}

bool InternetReadFile(HINTERNET request, void* buffer, std::uint32_t toRead,
                      std::uint32_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (request == nullptr || request->kind != InternetHandle::Kind::Request || buffer == nullptr ||
        bytesRead == nullptr) {
        return false;
    }
    auto available = [request] { return request->pending.size() - request->pendingStart; };
    if (request->aborted) return false;
    if (available() == 0 && request->paused) {
        request->paused = false;
        // Resuming may hand over the held-back bytes at once.
        if (request->curl->easy_pause(request->easy, CURLPAUSE_CONT) != CURLE_OK) return false;
    }
    if (!Pump(request, [&] { return available() > 0; })) return false;
    if (available() == 0) return request->result == CURLE_OK;  // end of body, or failure
    const std::size_t n = std::min<std::size_t>(toRead, available());
    std::memcpy(buffer, request->pending.data() + request->pendingStart, n);
    request->pendingStart += n;
    *bytesRead = static_cast<std::uint32_t>(n);
    return true;
}

bool InternetCloseHandle(HINTERNET handle) {
    if (handle == nullptr) return false;
    if (handle->kind == InternetHandle::Kind::Request) FreeRequest(handle);
    delete handle;
    return true;
}

void InternetAbortRequests() {
    {
        std::lock_guard<std::mutex> lock(openRequestsMutex);
        for (InternetHandle* request : openRequests) request->aborted = true;
    }
    InterruptSocketWaits();
}

void InternetPrepare() {
    StartLoadingCurl();
}

void SetInternetOverallLimitForTesting(std::chrono::milliseconds limit) {
    overallLimitMs = limit.count();
}

std::chrono::milliseconds InternetOverallLimitForTesting() {
    return std::chrono::milliseconds(overallLimitMs.load());
}
