// The HTTP/1.1 server (Boost.Beast over Asio): keep-alive, limits, time-outs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/http/connection_registry.h"
#include "server/http/http_observer.h"
#include "server/http/http_request.h"
#include "server/http/http_response.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace jokeserver {

struct HttpLimits {
    size_t maxHeaderBytes = 8 * 1024;  // request line and header fields; more gets 431
    size_t maxHeaderFields = 100;      // more gets 431
    size_t maxBodyBytes = 64 * 1024;   // more gets 413
    // From a request's first byte to the end of its header; past it, 408.
    std::chrono::milliseconds headerTimeout{5000};
    // For the body after the header; past it, 408.
    std::chrono::milliseconds bodyTimeout{10000};
    // For the first byte of the next request on a keep-alive connection.
    std::chrono::milliseconds idleTimeout{5000};
    std::chrono::milliseconds writeTimeout{10000};
    // Near this many, idle keep-alive connections are closed first; at it, a
    // connection that waits on its client gives its slot to the new one (see
    // ConnectionRegistry::Admit); when none does, 503.
    size_t maxConnections = 10000;
    // One client can't hold more than this: at it, its own connection still
    // reading a request gives its slot up; when none is, 503.
    size_t maxConnectionsPerAddress = 64;
    // Repeated log lines of one kind (refused connections, network errors) are
    // summed up over this long.
    std::chrono::milliseconds logInterval{10000};
    // Which client, and network of clients, a peer address (IPv4-mapped ones
    // as IPv4) is; when unset, each address is a client and network of its own.
    std::function<ConnectionClient(const std::string& peer)> identifyClient;
};

struct Endpoint {
    std::string address;
    uint16_t port = 0;
};

class HttpServer {
public:
    using Handler = std::function<std::shared_ptr<const Response>(const Request&)>;
    using BlockingTest = std::function<bool(const Request&)>;

    // Requests for which mayBlock is true are handled on blockingPool, the rest
    // on the network threads that run ioContext. observer, when given, hears of
    // refused connections and requests and must outlive the server.
    HttpServer(boost::asio::io_context& ioContext, boost::asio::thread_pool& blockingPool,
               Handler handler, BlockingTest mayBlock, HttpLimits limits,
               HttpObserver* observer = nullptr);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, listens and starts accepting; returns the bound address and port.
    // Throws std::system_error (e.g. address in use).
    Endpoint Listen(const std::string& address, uint16_t port);

    // Stops accepting new connections; open ones are served until they close.
    void StopAccepting();

    // Stops accepting, closes idle connections and answers requests in flight
    // with "Connection: close"; returns whether all connections closed in time.
    bool Drain(std::chrono::milliseconds timeout);
    // Closes every connection now, answered or not; needs the network threads running.
    void CloseAll();
    size_t OpenConnections() const;

    // Shared with the connections, which may outlive this object by a little.
    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace jokeserver
