/*
 * Registers the service's Prometheus series once and keeps pointers to them, so reporting an event
 * is mostly an array index and an increment. The handlers and the HTTP server push events in as
 * they happen, while Scrape pulls the gauges from the functions given to SetSources and then turns
 * the whole registry into text. Many arrays are indexed by enum value or route index, so their
 * sizes and the constructor's registrations must keep pace with those enums and routes. SetSources
 * and Scrape share a mutex; the event methods take none and rely on the metric objects' own atomic
 * updates.
 */
#include "server/metrics/service_metrics.h"

#include <prometheus/text_serializer.h>

#include <exception>
#include <string_view>

#include "server/handlers/router.h"

namespace jokeserver {
namespace {

using prometheus::BuildCounter;
using prometheus::BuildGauge;
using prometheus::BuildHistogram;

// In the order of StatusClass's results: the same index picks the label here and the counter in
// requests_, so reordering would count under wrong labels.
constexpr std::array<const char*, 5> kStatusClassNames{"1xx", "2xx", "3xx", "4xx", "5xx"};

// A switch with no default: a new result without its series fails the build (-Werror=switch).
constexpr const char* PostResultName(PostResult result) {
    switch (result) {
        case PostResult::Accepted:
            return "accepted";
        case PostResult::BadToken:
            return "token";
        case PostResult::RateLimited:
            return "limit";
        case PostResult::Duplicate:
            return "duplicate";
        case PostResult::TooLong:
            return "too_long";
        case PostResult::NotGbk:
            return "not_gbk";
        case PostResult::Invalid:
            return "invalid";
        case PostResult::Storage:
            return "storage";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

// nullptr: no series. A duplicate is no failure of the database but a post's answer,
// counted in jokeserver_posts_total.
constexpr const char* StoreErrorName(StoreErrorKind kind) {
    switch (kind) {
        case StoreErrorKind::Duplicate:
            return nullptr;
        case StoreErrorKind::NotFound:
            return "not_found";
        case StoreErrorKind::Busy:
            return "busy";
        case StoreErrorKind::Unavailable:
            return "unavailable";
        case StoreErrorKind::Full:
            return "full";
        case StoreErrorKind::Failure:
            return "failure";
    }
    return nullptr;
}

// Jokes come from memory in microseconds; posts wait on the database for up to seconds.
const prometheus::Histogram::BucketBoundaries& LatencyBuckets() {
    // Upper bounds in seconds, from 100 microseconds to 10 seconds. They must stay ascending;
    // anything slower than the last falls into the implicit +Inf bucket.
    static const prometheus::Histogram::BucketBoundaries buckets{
        0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
        0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};
    return buckets;
}

size_t StatusClass(unsigned status) {
    // 404 gives 404 / 100 - 1 = 3, the "4xx" slot. A status outside 100 to 599 counts as 5xx,
    // which keeps the index within the array.
    return status >= 100 && status < 600 ? status / 100 - 1 : kStatusClassNames.size() - 1;
}

}  // namespace

// Creates nearly all series up front, so they show as 0 from the first scrape instead of appearing
// with their first event. The raw pointers kept here point into families owned by registry_ and
// stay valid as long as it lives.
ServiceMetrics::ServiceMetrics(const std::string& version, const std::string& storeKind)
    : registry_(std::make_shared<prometheus::Registry>()) {
    prometheus::Registry& registry = *registry_;

    auto& requests = BuildCounter()
                         .Name("jokeserver_http_requests_total")
                         .Help("Requests answered by a handler, by route and status class")
                         .Register(registry);
    auto& latency = BuildHistogram()
                        .Name("jokeserver_http_request_duration_seconds")
                        .Help("Time from a request's arrival at its handler to its answer")
                        .Register(registry);
    // Both vectors grow by one entry per route in RouteNames order, so one routeIndex fits both,
    // and callers must number routes in that same order.
    for (std::string_view route : Router::RouteNames()) {
        std::array<prometheus::Counter*, kStatusClasses> byClass{};
        for (size_t i = 0; i < kStatusClasses; ++i) {
            byClass[i] =
                &requests.Add({{"route", std::string(route)}, {"code", kStatusClassNames[i]}});
        }
        requests_.push_back(byClass);
        latency_.push_back(&latency.Add({{"route", std::string(route)}}, LatencyBuckets()));
    }

    // The family itself is kept, not a counter, because the statuses are not known in advance;
    // RequestRefused adds each one when it first occurs.
    refusedRequests_ = &BuildCounter()
                            .Name("jokeserver_http_requests_refused_total")
                            .Help(
                                "Requests the HTTP server answered itself (malformed, too "
                                "large, too slow), by status")
                            .Register(registry);

    auto& connections = BuildCounter()
                            .Name("jokeserver_connections_refused_total")
                            .Help("Connections closed with 503 at accept, by the cap reached")
                            .Register(registry);
    refusedConnections_[static_cast<size_t>(Refusal::PerClientCap)] =
        &connections.Add({{"reason", "per_client_cap"}});
    refusedConnections_[static_cast<size_t>(Refusal::TotalCap)] =
        &connections.Add({{"reason", "total_cap"}});
    auto& evicted = BuildCounter()
                        .Name("jokeserver_connections_evicted_total")
                        .Help(
                            "Connections that waited on their clients, closed to make room for "
                            "a new one, by the cap reached")
                        .Register(registry);
    evictedConnections_[static_cast<size_t>(Refusal::PerClientCap)] =
        &evicted.Add({{"reason", "per_client_cap"}});
    evictedConnections_[static_cast<size_t>(Refusal::TotalCap)] =
        &evicted.Add({{"reason", "total_cap"}});

    auto& posts = BuildCounter()
                      .Name("jokeserver_posts_total")
                      .Help("Posted jokes, by result: accepted or why refused")
                      .Register(registry);
    // The cast needs the enumerators to run from 0 without gaps up to kPostResultCount - 1.
    for (size_t i = 0; i < kPostResultCount; ++i) {
        posts_[i] = &posts.Add({{"result", PostResultName(static_cast<PostResult>(i))}});
    }

    auto& logins = BuildCounter()
                       .Name("jokeserver_admin_logins_total")
                       .Help("Logins to the moderation console, by result")
                       .Register(registry);
    logins_[static_cast<size_t>(LoginResult::Ok)] = &logins.Add({{"result", "ok"}});
    logins_[static_cast<size_t>(LoginResult::Failed)] = &logins.Add({{"result", "failed"}});
    logins_[static_cast<size_t>(LoginResult::Limited)] = &logins.Add({{"result", "limited"}});
    auto& decisions = BuildCounter()
                          .Name("jokeserver_moderation_decisions_total")
                          .Help("Decisions made in the moderation console, by kind")
                          .Register(registry);
    // Slots are chosen by enum value, so the order of this list does not matter, but an action
    // left out would keep a null pointer that ModerationDecided then dereferences.
    for (ModerationAction action :
         {ModerationAction::Approve, ModerationAction::Reject, ModerationAction::EditApprove,
          ModerationAction::Retract, ModerationAction::Restore}) {
        decisions_[static_cast<size_t>(action)] =
            &decisions.Add({{"kind", std::string(ActionName(action))}});
    }

    auto& storeErrors = BuildCounter()
                            .Name("jokeserver_store_errors_total")
                            .Help("Database failures met while answering, by kind")
                            .Register(registry);
    for (size_t i = 0; i < kStoreErrorKindCount; ++i) {
        const char* kind = StoreErrorName(static_cast<StoreErrorKind>(i));
        // The slot of a kind without a series stays null, which StoreFailed checks before
        // counting.
        storeErrors_[i] = kind ? &storeErrors.Add({{"kind", kind}}) : nullptr;
    }
    storeReconnects_ =
        &BuildCounter()
             .Name("jokeserver_store_reconnects_total")
             .Help("Connections to the database server made again after one was lost")
             .Register(registry)
             .Add({});

    // Registers a family with a single unlabelled gauge and returns that gauge; the registry owns
    // it, so the pointer outlives this lambda.
    auto gauge = [&](const char* name, const char* help) {
        return &BuildGauge().Name(name).Help(help).Register(registry).Add({});
    };
    openConnections_ = gauge("jokeserver_connections_open", "Client connections open now");
    jokesLoaded_ = gauge("jokeserver_jokes_loaded", "Approved jokes served from memory");
    pendingJokes_ = gauge("jokeserver_jokes_pending", "Posted jokes waiting for moderation");
    pendingAge_ = gauge("jokeserver_jokes_pending_age_seconds",
                        "How long the oldest joke waiting for moderation has waited");
    storeReachable_ =
        gauge("jokeserver_store_reachable", "1 when the database answered its last look");
    draining_ =
        gauge("jokeserver_draining", "1 while the instance stops and finishes its requests");
    // The value is a constant 1 and the information sits in the labels, so no pointer is kept for
    // later updates.
    BuildGauge()
        .Name("jokeserver_build_info")
        .Help("The running build: its version and the kind of store it uses")
        .Register(registry)
        .Add({{"version", version}, {"store", storeKind}})
        .Set(1);
}

ServiceMetrics::~ServiceMetrics() = default;

void ServiceMetrics::SetSources(ScrapeSources sources) {
    // Keeps the sources from being swapped in the middle of a scrape. Scrape calls them while
    // holding this same non-recursive mutex, so a source must not call Scrape or SetSources
    // itself.
    std::lock_guard lock(scrapeMutex_);
    sources_ = std::move(sources);
}

void ServiceMetrics::RequestAnswered(size_t routeIndex, unsigned status,
                                     std::chrono::nanoseconds elapsed) {
    // An index beyond the known routes counts under the last one. This needs at least one route,
    // as size() - 1 would wrap around on an empty vector.
    if (routeIndex >= requests_.size()) routeIndex = requests_.size() - 1;
    requests_[routeIndex][StatusClass(status)]->Increment();
    // Converts to fractional seconds, the unit of the buckets: 3,000,000 ns becomes 0.003 and
    // lands in the bucket up to 0.005.
    latency_[routeIndex]->Observe(std::chrono::duration<double>(elapsed).count());
}

void ServiceMetrics::PostDecided(PostResult result) {
    posts_[static_cast<size_t>(result)]->Increment();
}

void ServiceMetrics::StoreFailed(StoreErrorKind kind) {
    if (prometheus::Counter* counter = storeErrors_[static_cast<size_t>(kind)])
        counter->Increment();
}

void ServiceMetrics::LoginAttempted(LoginResult result) {
    logins_[static_cast<size_t>(result)]->Increment();
}

void ServiceMetrics::ModerationDecided(ModerationAction action) {
    decisions_[static_cast<size_t>(action)]->Increment();
}

void ServiceMetrics::ConnectionRefused(Refusal reason) {
    refusedConnections_[static_cast<size_t>(reason)]->Increment();
}

void ServiceMetrics::ConnectionEvicted(Refusal reason) {
    evictedConnections_[static_cast<size_t>(reason)]->Increment();
}

void ServiceMetrics::RequestRefused(unsigned status) {
    // Rare, and few distinct statuses: the family's own lookup is cheap enough.
    refusedRequests_->Add({{"code", std::to_string(status)}}).Increment();
}

std::string ServiceMetrics::Scrape() {
    {
        std::lock_guard lock(scrapeMutex_);
        const ScrapeSources& from = sources_;
        // Calling an empty std::function would throw, so an unset source is skipped and its gauge
        // keeps its value, 0 from the start.
        if (from.openConnections) openConnections_->Set(from.openConnections());
        if (from.jokesLoaded) jokesLoaded_->Set(from.jokesLoaded());
        if (from.storeReachable) storeReachable_->Set(from.storeReachable() ? 1 : 0);
        if (from.draining) draining_->Set(from.draining() ? 1 : 0);
        if (from.storeReconnects) {
            double total = from.storeReconnects();
            // A counter can only go up, so the running total is turned into a difference: with 5
            // counted and a total of 7, 2 are added. An equal or lower total changes nothing. The
            // mutex keeps two scrapes from adding the same difference twice.
            if (total > storeReconnects_->Value()) {
                storeReconnects_->Increment(total - storeReconnects_->Value());
            }
        }
        // The database is asked at most once a second, however fast scrapes
        // come: a flood of them must not queue in front of posts for the store.
        auto now = std::chrono::steady_clock::now();
        // With no earlier read the first scrape always asks; after that, one arriving 0.4 s after
        // the last read shows the gauges as they stand.
        if (from.pendingJokes && (!pendingReadAt_ || now - *pendingReadAt_ >= kPendingReadEvery)) {
            // Set before the read, so a failed attempt also uses up its second; otherwise every
            // scrape would ask a failing database again.
            pendingReadAt_ = now;
            try {
                pendingJokes_->Set(from.pendingJokes());
                // Read only once the count has succeeded. If this call throws, the count is
                // already new while the age stays at its last value.
                if (from.pendingAge) pendingAge_->Set(from.pendingAge());
            } catch (const StoreError& error) {
                // Counted before the registry is serialized below, so the failure already shows in
                // this scrape's own answer.
                StoreFailed(error.Kind());
            } catch (const std::exception&) {
                StoreFailed(StoreErrorKind::Failure);
            }
        }
    }
    // Runs after the mutex is released, so building the text does not hold up another scrape or
    // SetSources.
    return prometheus::TextSerializer().Serialize(registry_->Collect());
}

}  // namespace jokeserver
