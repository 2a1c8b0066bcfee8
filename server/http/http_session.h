// One client connection: reads requests within per-phase deadlines, checks
// their limits and framing, and writes the answers. I/O only: the handler
// turns a request into a response.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "server/http/connection_registry.h"
#include "server/http/event_summary.h"
#include "server/http/http_server.h"

namespace jokeserver {

// What every connection of one server shares.
struct SessionContext {
    SessionContext(boost::asio::thread_pool& pool, HttpServer::Handler handle,
                   HttpServer::BlockingTest test, HttpLimits httpLimits,
                   HttpObserver* httpObserver = nullptr)
        : blockingPool(pool),
          handler(std::move(handle)),
          mayBlock(std::move(test)),
          limits(httpLimits),
          observer(httpObserver),
          refusedConnections("refused a connection", httpLimits.logInterval),
          networkErrors("network error", httpLimits.logInterval),
          acceptErrors("failed to accept a connection", httpLimits.logInterval),
          evictedConnections("closed a waiting connection to make room", httpLimits.logInterval) {}

    boost::asio::thread_pool& blockingPool;
    HttpServer::Handler handler;
    HttpServer::BlockingTest mayBlock;
    HttpLimits limits;
    HttpObserver* observer;  // may be null
    ConnectionRegistry registry;
    std::atomic<bool> draining{false};
    // The most any connection has held in its read buffer and body at once
    // (capacity, in bytes); never more than ConnectionBufferBudget(limits).
    std::atomic<size_t> peakBufferBytes{0};
    // Events that come once per connection are summed up, not logged each.
    EventSummary refusedConnections;
    EventSummary networkErrors;
    EventSummary acceptErrors;
    EventSummary evictedConnections;
};

// The text of the 400 for a message whose framing Beast's parser read other
// than our decision; the fuzz target fails on it, since no such message should exist.
inline constexpr std::string_view kParsersDisagree =
    "the header parsers read the framing differently";

// The answer to a connection refused, or closed to make room, before its
// request was read: 503 with a sentence in GBK and "Connection: close".
const std::string& BusyAnswer();

// Returns the most a connection's growable buffers (read buffer and request
// body) may hold at once: a header section plus one read, twice for the
// buffer's growth, and the body, twice for the string's.
size_t ConnectionBufferBudget(const HttpLimits& limits);

// Returns the peer's address as text, an IPv4-mapped one as plain IPv4; empty
// when the socket has none.
std::string PeerAddress(const boost::asio::ip::tcp::socket& socket);

// Starts serving an accepted socket registered under `handle`.
void StartSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<SessionContext> context,
                  ConnectionRegistry::Handle handle);

}  // namespace jokeserver
