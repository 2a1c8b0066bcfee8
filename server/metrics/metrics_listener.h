// The metrics on a listener of their own, apart from the public port:
// GET /metrics answers every series in Prometheus's text format.
#pragma once

#include <memory>
#include <string>

#include "server/http/http_server.h"
#include "server/metrics/service_metrics.h"

namespace jokeserver {

class MetricsListener {
public:
    // Scrapes run on blockingPool: reading the pending count waits on the database.
    MetricsListener(boost::asio::io_context& ioContext, boost::asio::thread_pool& blockingPool,
                    ServiceMetrics& metrics);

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
