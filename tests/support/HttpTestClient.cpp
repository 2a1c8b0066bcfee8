/*
 * Speaks HTTP/1.1 over plain TCP sockets. Exchange opens a Connection, sends the raw request and
 * reads one reply; Get and PostForm just build the request text for it. Read pulls bytes through
 * Receive into buffer_ until a head and its body are complete, then removes those bytes alone, so
 * a further reply on the same connection stays for the next Read. A failed connect leaves socket_
 * at -1, which the other methods check before they use it.
 */
#include "HttpTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace testsupport {

namespace {

// Returns the socket address of `text` (IPv4 or IPv6) and port, or false.
bool SocketAddress(const char* text, uint16_t port, sockaddr_storage& address, socklen_t& size) {
    address = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // The text itself picks the family, IPv4 first and then IPv6. The size has to go with that
    // family, since bind and connect are given it.
    if (::inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        size = sizeof *v4;
        return true;
    }
    if (::inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        size = sizeof *v6;
        return true;
    }
    return false;
}

}  // namespace

Connection::Connection(uint16_t port, const char* sourceAddress, const char* destination) {
    sockaddr_storage address;
    socklen_t size = 0;
    if (!SocketAddress(destination, port, address, size)) return;
    socket_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sourceAddress) {
        sockaddr_storage source;
        socklen_t sourceSize = 0;
        // Source port 0 lets the system choose one, so several connections can come from the same
        // address.
        if (!SocketAddress(sourceAddress, 0, source, sourceSize) ||
            ::bind(socket_, reinterpret_cast<sockaddr*>(&source), sourceSize) != 0) {
            ::close(socket_);
            socket_ = -1;
            return;
        }
    }
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

Connection::~Connection() {
    if (socket_ >= 0) ::close(socket_);
}

bool Connection::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (socket_ < 0) return false;
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which would end the test process. send may take just part of the bytes, hence
        // the loop.
        ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

bool Connection::Receive(std::chrono::steady_clock::time_point deadline) {
    if (socket_ < 0) return false;
    // The deadline is a fixed point in time, so a server that trickles bytes can't stretch the
    // wait. Less than a millisecond left rounds down to 0 and counts as passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{socket_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16384];
    ssize_t received = ::recv(socket_, chunk, sizeof chunk, 0);
    if (received <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(received));
    return true;
}

std::optional<HttpReply> Connection::Read(bool headOnly, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!Receive(deadline)) return std::nullopt;
    }
    HttpReply reply;
    std::string_view head(buffer_.data(), headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string_view statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 200" has 12 characters: nine up to and including the space, then the three digits
    // of the status at offset 9.
    if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/1.1 ")) return std::nullopt;
    reply.status = std::atoi(std::string(statusLine.substr(9, 3)).c_str());
    // head ends before the blank line, so no CR LF follows its last header line: find returns npos
    // there, the line runs to the end of head and the loop stops after it.
    while (lineEnd != std::string_view::npos) {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string_view line = head.substr(
            start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // When a header name comes more than once, the last value replaces the earlier ones.
        reply.headers[name] = std::string(value);
    }
    // Without a Content-Length header strtoul gets an empty string and returns 0, so the reply has
    // an empty body.
    size_t length =
        headOnly ? 0 : std::strtoul(reply.Header("content-length").c_str(), nullptr, 10);
    size_t bodyStart = headEnd + 4;
    while (buffer_.size() < bodyStart + length) {
        if (!Receive(deadline)) return std::nullopt;
    }
    reply.body = buffer_.substr(bodyStart, length);
    buffer_.erase(0, bodyStart + length);
    return reply;
}

bool Connection::WaitForClose(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (socket_ < 0) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{socket_, POLLIN, 0};
        // At least 1 ms: the time may run out between the loop's check and this line, and poll
        // takes a negative timeout as no limit.
        if (::poll(&waiting, 1, static_cast<int>(std::max<int64_t>(left.count(), 1))) <= 0) {
            continue;
        }
        char chunk[4096];
        ssize_t received = ::recv(socket_, chunk, sizeof chunk, 0);
        // An error such as a reset counts as closed too; bytes that still arrive are dropped and
        // the wait goes on.
        if (received <= 0) return true;
    }
    return false;
}

std::optional<HttpReply> Exchange(uint16_t port, std::string_view rawRequest) {
    Connection connection(port);
    if (!connection.Send(rawRequest)) return std::nullopt;
    // A reply to HEAD may name the Content-Length of a body that it doesn't carry, and waiting for
    // that body would use up the timeout.
    return connection.Read(rawRequest.starts_with("HEAD "));
}

std::optional<HttpReply> Get(uint16_t port, std::string_view target, std::string_view host) {
    std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
                          "\r\nUser-Agent: Internet Explorer 6.0\r\nAccept: */*\r\n\r\n";
    return Exchange(port, request);
}

std::optional<HttpReply> PostForm(uint16_t port, std::string_view target, std::string_view body,
                                  std::string_view cookie, std::string_view extraHeaders) {
    std::string request = "POST " + std::string(target) +
                          " HTTP/1.1\r\nHost: localhost:8790\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\n";
    if (!cookie.empty()) request += "Cookie: " + std::string(cookie) + "\r\n";
    request += extraHeaders;
    request += "\r\n";
    request += body;
    return Exchange(port, request);
}

}  // namespace testsupport
