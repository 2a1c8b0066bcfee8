// A small HTTP/1.1 client on plain sockets, independent of the server's code,
// so tests see exactly the bytes on the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string Header(const std::string& lowerCaseName) const {
        auto found = headers.find(lowerCaseName);
        return found == headers.end() ? std::string() : found->second;
    }
};

// One TCP connection to 127.0.0.1, from sourceAddress (another loopback
// address plays another client) when given.
class Connection {
public:
    // Connects to `destination` (IPv4 or IPv6, loopback by default) from
    // `sourceAddress` when given; IsConnected tells whether it worked.
    explicit Connection(uint16_t port, const char* sourceAddress = nullptr,
                        const char* destination = "127.0.0.1");
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Returns whether all bytes were sent.
    bool Send(std::string_view bytes);
    // Returns the next response, or nullopt when the connection closed or the
    // deadline passed first. headOnly: the answer to HEAD has no body.
    std::optional<HttpReply> Read(bool headOnly = false,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool IsConnected() const { return socket_ >= 0; }
    // Returns whether the server closed the connection before the deadline.
    bool WaitForClose(std::chrono::milliseconds timeout);

private:
    // Appends what arrives to buffer_; returns false on close, error or deadline.
    bool Receive(std::chrono::steady_clock::time_point deadline);

    int socket_ = -1;
    std::string buffer_;
};

// Sends the raw bytes on a new connection and returns the first response.
std::optional<HttpReply> Exchange(uint16_t port, std::string_view rawRequest);

// A GET as the desktop program sends it (Host, User-Agent, Accept only).
std::optional<HttpReply> Get(uint16_t port, std::string_view target,
                             std::string_view host = "localhost:8790");

// A form post with the cookie header (may be empty) and any further header
// lines (each ending in CR LF).
std::optional<HttpReply> PostForm(uint16_t port, std::string_view target, std::string_view body,
                                  std::string_view cookie, std::string_view extraHeaders = {});

}  // namespace testsupport
