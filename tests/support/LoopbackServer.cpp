/*
 * Runs a single-threaded HTTP server for tests, and holds ports that refuse connections. The
 * LoopbackServer constructor listens before it starts the thread, so a client can connect as soon
 * as it returns. Serve takes one connection at a time: it reads the head, records it under mutex_
 * and passes it to the responder, which therefore runs on the server's thread. The destructor sets
 * stop_ and joins that thread before it closes the listening socket, which Serve uses until then.
 */
#include "LoopbackServer.h"

#ifdef _WIN32
#include "WinsockCompat.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace {
// A listening socket on a free port of 127.0.0.1.
int ListenOnLoopback(std::uint16_t* port) {
    int fd = static_cast<int>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen failed");
    }
    // Binding to port 0 had the system choose a free port; getsockname tells which one.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// A socket bound to 127.0.0.1:port and not listening, or -1 when the port is
// taken. Without SO_REUSEADDR: with it, another socket that sets it too could
// bind the same port.
int HoldOnLoopback(std::uint16_t port) {
    int fd = static_cast<int>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

bool LoopbackServer::Connection::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool LoopbackServer::Connection::WaitForClientToClose(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A poll that times out or fails comes back to this check, which ends the wait when the
        // client doesn't close.
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        // A reset connection makes recv fail and counts as closed as well.
        if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
    }
}

LoopbackServer::LoopbackServer(Responder responder) : responder_(std::move(responder)) {
    listenFd_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    // An idle Serve sees the flag within its 50 ms poll. During a connection the join waits until
    // the head is read and the responder has returned, so a responder that blocks holds up the
    // destructor.
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
}

std::string LoopbackServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::string LoopbackServer::Response(int status, const std::string& body,
                                     const std::string& extraHeaders) {
    // The blank line follows extraHeaders directly, so each line in it must end in CR LF. Status
    // 404 with the body "no" gives "HTTP/1.1 404 Status" and Content-Length 2.
    return "HTTP/1.1 " + std::to_string(status) +
           " Status\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

// The port comes from a listening socket, closed at once, since Wine's
// getsockname gives port 0 for a socket bound to port 0 that does not listen.
// Another program may take the port in between: then another one.
RefusingPort::RefusingPort() {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        ::close(ListenOnLoopback(&port_));
        fd_ = HoldOnLoopback(port_);
    }
    if (fd_ < 0) throw std::runtime_error("no port on 127.0.0.1 could be held");
}

RefusingPort::~RefusingPort() {
    ::close(fd_);
}

void LoopbackServer::Serve() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = static_cast<int>(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (fd < 0) continue;
        std::string head;
        char buf[4096];
        // Read the head, giving up after a few seconds of silence.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 1 << 20) {
            pollfd c{fd, POLLIN, 0};
            // The 5 seconds start again with each piece received. After silence or a close, what
            // has arrived so far is still recorded and passed to the responder.
            if (::poll(&c, 1, 5000) <= 0) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        {
            // Recorded before the responder runs, so a client that has its answer finds its
            // request in Requests(). The lock is released first, so a responder may call
            // Requests() itself.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(head);
        }
        // This object doesn't own fd: Serve closes it once the responder returns, and the
        // responder must not keep the reference beyond that.
        Connection connection(fd);
        responder_(head, connection);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}
