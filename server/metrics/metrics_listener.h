// The metrics on a listener of their own, apart from the public port:
// GET /metrics answers every series in Prometheus's text format.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "server/http/http_server.h"
#include "server/metrics/service_metrics.h"

namespace jokeserver {

class MetricsListener {
public:
    // Scrapes run on scrapePool, a pool of their own: reading the pending count
    // waits on the database. identifyClient tells who a peer is, as on the
    // public listener (HttpLimits::identifyClient).
    MetricsListener(boost::asio::io_context& ioContext, boost::asio::thread_pool& scrapePool,
                    ServiceMetrics& metrics,
                    std::function<ConnectionClient(const std::string&)> identifyClient = {});

    // Binds and starts accepting; throws std::system_error.
    Endpoint Listen(const std::string& address, uint16_t port);
    void Stop();

private:
    ServiceMetrics& metrics_;
    HttpServer http_;
};

// Splits "HOST:PORT" ("127.0.0.1:9464", "[::1]:9464"); false when it is not
// an IP address with a port.
bool ParseListenAddress(const std::string& text, std::string& address, uint16_t& port);

}  // namespace jokeserver
