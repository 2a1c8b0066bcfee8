// One client connection: reads requests within per-phase deadlines, checks
// their limits and framing, and writes the answers. I/O only: the handler
// turns a request into a response.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <memory>
#include <string>

#include "server/http/connection_registry.h"
#include "server/http/http_server.h"

namespace jokeserver {

// What every connection of one server shares.
struct SessionContext {
    SessionContext(boost::asio::thread_pool& pool, HttpServer::Handler handle,
                   HttpServer::BlockingTest test, HttpLimits httpLimits)
        : blockingPool(pool),
          handler(std::move(handle)),
          mayBlock(std::move(test)),
          limits(httpLimits) {}

    boost::asio::thread_pool& blockingPool;
    HttpServer::Handler handler;
    HttpServer::BlockingTest mayBlock;
    HttpLimits limits;
    ConnectionRegistry registry;
    std::atomic<bool> draining{false};
};

// Starts serving an accepted socket registered under `handle`.
void StartSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<SessionContext> context,
                  ConnectionRegistry::Handle handle);

}  // namespace jokeserver
