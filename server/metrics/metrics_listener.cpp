/*
 * Serves the metrics text through an HTTP server of its own and parses the address that such a
 * listener binds to. Requests reach one handler, which checks the path, then the method, and only
 * then calls Scrape, so a wrong request never causes a database read. The handler captures this,
 * so the listener must stay in place while its server runs.
 */
#include "server/metrics/metrics_listener.h"

#include <boost/asio/ip/address.hpp>

#include <charconv>

#include "server/http/request_target.h"

namespace jokeserver {
namespace {

// A scraper holds one connection open; a handful is plenty. Connections that
// wait on their clients give their slots to new ones, so a client that holds
// them all mid-request does not keep monitoring out.
HttpLimits MetricsLimits(std::function<ConnectionClient(const std::string&)> identifyClient) {
    HttpLimits limits;
    limits.maxConnections = 16;
    limits.maxConnectionsPerAddress = 16;
    limits.maxBodyBytes = 0;
    limits.identifyClient = std::move(identifyClient);
    return limits;
}

}  // namespace

MetricsListener::MetricsListener(boost::asio::io_context& ioContext,
                                 boost::asio::thread_pool& scrapePool, ServiceMetrics& metrics,
                                 std::function<ConnectionClient(const std::string&)> identifyClient)
    : metrics_(metrics),
      http_(
          ioContext, scrapePool,
          [this](const Request& request) -> std::shared_ptr<const Response> {
              std::optional<RequestTarget> target = ParseRequestTarget(request.target);
              // The path is judged before the method, so a POST to another path answers 404 and
              // only a POST to /metrics gets 405.
              if (!target || target->path != "/metrics") {
                  return std::make_shared<const Response>(MakeTextResponse(404, "not found"));
              }
              if (request.method != "GET" && request.method != "HEAD") {
                  return std::make_shared<const Response>(
                      MakeTextResponse(405, "method not allowed", {{"Allow", "GET, HEAD"}}));
              }
              return std::make_shared<const Response>(
                  MakeResponse(200, "text/plain; version=0.0.4; charset=utf-8", metrics_.Scrape(),
                               {{"Cache-Control", "no-store"}}));
          },
          [](const Request&) { return true; }, MetricsLimits(std::move(identifyClient))) {}

Endpoint MetricsListener::Listen(const std::string& address, uint16_t port) {
    return http_.Listen(address, port);
}

void MetricsListener::Stop() {
    http_.Drain(std::chrono::seconds(1));
}

// Writes address and port only after the last check has passed, so a false return leaves the
// caller's values as they were.
bool ParseListenAddress(const std::string& text, std::string& address, uint16_t& port) {
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:9464"
    // splits into "[::1]" and "9464".
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return false;  // IPv6 needs its brackets
    }
    boost::system::error_code error;
    boost::asio::ip::make_address(host, error);
    if (error) return false;
    unsigned value = 0;
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    auto [end, problem] = std::from_chars(first, last, value);
    // The whole rest must be digits: "94x" stops before the end, "70000" parses but exceeds the
    // port range, and a number too big for unsigned sets problem. Port 0 passes.
    if (problem != std::errc() || end != last || value > 65535) return false;
    address = host;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace jokeserver
