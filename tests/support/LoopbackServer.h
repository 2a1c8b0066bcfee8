// A real HTTP server on 127.0.0.1 (port 0) for tests: each connection's
// request head is recorded and a test-supplied function writes raw bytes back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer {
public:
    class Connection {
    public:
        explicit Connection(int fd) : fd_(fd) {}
        // Sends all of `bytes`; false when the peer has gone.
        bool Send(const std::string& bytes);
        // Waits until the client has closed its end of the connection, for at
        // most `timeout`; returns whether it did. Bytes it sends meanwhile are dropped.
        bool WaitForClientToClose(std::chrono::milliseconds timeout);

    private:
        int fd_;
    };

    // Called once per connection with the request head (up to the blank line).
    // The connection is closed when it returns.
    using Responder = std::function<void(const std::string& request, Connection& connection)>;

    explicit LoopbackServer(Responder responder);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path = "/") const;
    std::vector<std::string> Requests() const;

    // A complete answer with Content-Length and Connection: close.
    static std::string Response(int status, const std::string& body,
                                const std::string& extraHeaders = "");

private:
    void Serve();

    Responder responder_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A port on 127.0.0.1 on which nothing listens, so a connection to it is
// refused: bound and never listening, for as long as this object lives. A port
// released again could be taken by any server of the tests running beside.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};
