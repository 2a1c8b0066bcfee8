// The service's counters for Prometheus: what the HTTP server and the handlers
// report as it happens, and what is read when a scrape asks (connections,
// jokes, the database).
#pragma once

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/handlers/handler_events.h"
#include "server/http/http_observer.h"

namespace jokeserver {

// Where the values that are read at scrape time come from. Each may be unset.
struct ScrapeSources {
    std::function<double()> openConnections;
    std::function<double()> jokesLoaded;
    // May wait on the database, so it is read at most once a second (scrapes in
    // between show the last value); a throw leaves the last value and counts a
    // store error.
    std::function<double()> pendingJokes;
    // Seconds the oldest pending joke has waited (0 when none); read with pendingJokes.
    std::function<double()> pendingAge;
    std::function<double()> storeReconnects;  // a running total
    std::function<bool()> storeReachable;
    std::function<bool()> draining;
};

class ServiceMetrics : public HandlerEvents, public HttpObserver {
public:
    // version and storeKind ("sqlite", "postgresql") label the build-info series.
    ServiceMetrics(const std::string& version, const std::string& storeKind);
    ~ServiceMetrics() override;

    void SetSources(ScrapeSources sources);

    // HandlerEvents
    void RequestAnswered(size_t routeIndex, unsigned status,
                         std::chrono::nanoseconds elapsed) override;
    void PostDecided(PostResult result) override;
    void StoreFailed(StoreErrorKind kind) override;
    void LoginAttempted(LoginResult result) override;
    void ModerationDecided(ModerationAction action) override;
    // HttpObserver
    void ConnectionRefused(Refusal reason) override;
    void ConnectionEvicted(Refusal reason) override;
    void RequestRefused(unsigned status) override;

    // Reads the scrape-time values and returns every series in Prometheus's
    // text format (version 0.0.4).
    std::string Scrape();

private:
    static constexpr size_t kStatusClasses = 5;  // 1xx .. 5xx

    std::shared_ptr<prometheus::Registry> registry_;
    // One counter per route and status class, and one histogram per route,
    // made up front so that counting a request looks nothing up.
    std::vector<std::array<prometheus::Counter*, kStatusClasses>> requests_;
    std::vector<prometheus::Histogram*> latency_;
    prometheus::Family<prometheus::Counter>* refusedRequests_;
    std::array<prometheus::Counter*, 2> refusedConnections_;
    std::array<prometheus::Counter*, 2> evictedConnections_;
    std::array<prometheus::Counter*, kPostResultCount> posts_;
    std::array<prometheus::Counter*, kStoreErrorKindCount> storeErrors_{};  // by StoreErrorKind
    prometheus::Counter* storeReconnects_;
    prometheus::Gauge* openConnections_;
    prometheus::Gauge* jokesLoaded_;
    prometheus::Gauge* pendingJokes_;
    prometheus::Gauge* pendingAge_;
    std::array<prometheus::Counter*, kLoginResultCount> logins_{};
    std::array<prometheus::Counter*, 5> decisions_{};  // by ModerationAction
    prometheus::Gauge* storeReachable_;
    prometheus::Gauge* draining_;

    static constexpr std::chrono::seconds kPendingReadEvery{1};

    std::mutex scrapeMutex_;  // one scrape at a time reads the sources
    ScrapeSources sources_;
    std::optional<std::chrono::steady_clock::time_point> pendingReadAt_;
};

}  // namespace jokeserver
