// The HTTP/1.1 server (Boost.Beast over Asio): keep-alive, limits, time-outs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/http/http_request.h"
#include "server/http/http_response.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace jokeserver {

struct HttpLimits {
    size_t maxHeaderBytes = 8 * 1024;  // request line and header fields; more gets 431
    size_t maxBodyBytes = 64 * 1024;   // more gets 413
    // For a whole request to arrive, and for the next one on an idle keep-alive connection.
    std::chrono::milliseconds readTimeout{15000};
    std::chrono::milliseconds writeTimeout{15000};
    size_t maxConnections = 10000;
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
    // on the network threads that run ioContext.
    HttpServer(boost::asio::io_context& ioContext, boost::asio::thread_pool& blockingPool,
               Handler handler, BlockingTest mayBlock, HttpLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, listens and starts accepting; returns the bound address and port.
    // Throws std::system_error (e.g. address in use).
    Endpoint Listen(const std::string& address, uint16_t port);

    // Stops accepting new connections; open ones are served until they close.
    void StopAccepting();

    // Shared with the connections, which may outlive this object by a little.
    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace jokeserver
