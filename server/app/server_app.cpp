#include "server/app/server_app.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "quillomat_version.h"
#include "server/admin/memory_login_limit.h"
#include "server/admin/shared_login_limit.h"
#include "server/app/systemd_notify.h"
#include "server/handlers/router.h"
#include "server/http/server_log.h"
#include "server/metrics/metrics_listener.h"
#include "server/metrics/service_metrics.h"
#include "server/publish/client_address.h"
#include "server/publish/form_tokens.h"
#include "server/publish/memory_post_limit.h"
#include "server/publish/secret_file.h"
#include "server/publish/shared_post_limit.h"
#include "server/publish/submission_service.h"
#include "server/store/embedded_files.h"
#include "server/store/open_store.h"
#include "server/store/postgres_connection.h"
#include "server/store/seed.h"
#include "server/text/joke_text.h"

namespace jokeserver {

namespace asio = boost::asio;

namespace {

// Posts wait on the database; a few threads keep one slow commit from holding up the next.
constexpr int kBlockingThreads = 2;
// Scrapes get a thread of their own, so that a flood of them never queues in
// front of posts; one is enough, as they take turns reading the sources anyway.
constexpr int kScrapeThreads = 1;

std::string SecretPath(const ServerSettings& settings) {
    return settings.secretFile.empty() ? DefaultSecretPath(settings.dbPath) : settings.secretFile;
}

TrustedProxies ParseTrustedProxies(const std::vector<std::string>& entries) {
    std::string error;
    std::optional<TrustedProxies> proxies = TrustedProxies::Parse(entries, error);
    if (!proxies) throw std::runtime_error(error);
    return *proxies;
}

// A store shared by several instances keeps the post count where all of them
// see it; a store of this instance alone counts in memory.
std::unique_ptr<PostLimit> MakePostLimit(JokeStore& store, PostLimitSettings settings) {
    if (auto* shared = dynamic_cast<SharedPostLog*>(&store)) {
        return std::make_unique<SharedPostLimit>(*shared, settings);
    }
    return std::make_unique<MemoryPostLimit>(settings);
}

// The login limit likewise: shared by every instance on the database, or
// counted in this process when it alone serves the file.
std::unique_ptr<LoginLimit> MakeLoginLimit(JokeStore& store) {
    if (auto* shared = dynamic_cast<SharedLoginLog*>(&store)) {
        return std::make_unique<SharedLoginLimit>(*shared, LoginLimits{});
    }
    return std::make_unique<MemoryLoginLimit>();
}

// Connections count per client as posts do (IdentifyClient), on both
// listeners. Trusted proxies keep many clients' connections open, so a cap
// would throttle everyone behind them; they count under their own address, a
// network of their own, or a proxy on loopback (or in a client's /64) would use
// up the share of every other client there.
std::function<ConnectionClient(const std::string&)> ConnectionIdentity(
    const TrustedProxies& proxies) {
    return [proxies](const std::string& peer) {
        std::optional<IpAddress> address = ParseIpAddress(peer);
        if (address && proxies.Contains(*address)) return ConnectionClient{peer, peer, false};
        ClientIdentity identity = IdentifyClient(peer);
        return ConnectionClient{std::move(identity.key), std::move(identity.network), true};
    };
}

HttpLimits WithClientIdentity(HttpLimits limits, const TrustedProxies& proxies) {
    limits.identifyClient = ConnectionIdentity(proxies);
    return limits;
}

// Counting costs a little on every request: only when someone reads the counts.
std::unique_ptr<ServiceMetrics> MakeMetrics(const ServerSettings& settings) {
    if (settings.metricsAddress.empty()) return nullptr;
    return std::make_unique<ServiceMetrics>(
        QUILLOMAT_VERSION, IsPostgresConnectionString(settings.dbPath) ? "postgresql" : "sqlite");
}

// The console exists only when the operator asked for it.
std::unique_ptr<AdminConsole> MakeAdmin(const ServerSettings& settings, JokeStore& store,
                                        JokeService& jokes, const Clock& clock,
                                        const FormTokens& tokens, LoginLimit& logins,
                                        const TrustedProxies& proxies, HandlerEvents* events) {
    if (!settings.admin) return nullptr;
    AdminSettings admin;
    if (!settings.adminNetworks.empty()) {
        admin.networks = ParseTrustedProxies(settings.adminNetworks);
    }
    return std::make_unique<AdminConsole>(store, jokes, clock, tokens, logins, proxies,
                                          settings.programWebHost, admin, events);
}

// Runs the network loop until it stops. Sessions catch what they expect; anything
// else that escapes a handler ends that connection, never the process.
void RunNetworkThread(asio::io_context& ioContext) {
    while (true) {
        try {
            ioContext.run();
            return;
        } catch (const std::exception& error) {
            LogServerLine(std::string("dropped a connection after an unexpected error: ") +
                          error.what());
        }
    }
}

}  // namespace

struct ServerApp::Impl {
    Impl(ServerSettings serverSettings, const Clock& clock)
        : settings(std::move(serverSettings)),
          store(OpenStore(settings.dbPath)),
          tokens(clock, LoadOrCreateSecret(SecretPath(settings))),
          postLimit(MakePostLimit(*store, settings.postLimit)),
          jokes(*store, clock, std::random_device()()),
          submissions(*store, clock, tokens, *postLimit, settings.programWebHost),
          proxies(ParseTrustedProxies(settings.trustedProxies)),
          metrics(MakeMetrics(settings)),
          loginLimit(MakeLoginLimit(*store)),
          admin(MakeAdmin(settings, *store, jokes, clock, tokens, *loginLimit, proxies,
                          metrics.get())),
          router(jokes, submissions, *store, clock, settings.update, proxies, readiness,
                 metrics.get(), admin.get()),
          pool(kBlockingThreads),
          http(
              ioContext, pool, [this](const Request& request) { return router.Handle(request); },
              &Router::MayBlock, WithClientIdentity(settings.limits, proxies), metrics.get()) {
        if (metrics) {
            metricsListener = std::make_unique<MetricsListener>(ioContext, scrapePool, *metrics,
                                                                ConnectionIdentity(proxies));
            metrics->SetSources({
                .openConnections = [this] { return static_cast<double>(http.OpenConnections()); },
                .jokesLoaded = [this] { return static_cast<double>(jokes.ApprovedCount()); },
                .pendingJokes = [this] { return static_cast<double>(store->PendingCount()); },
                .pendingAge =
                    [this, &clock] {
                        std::vector<StoredJoke> pending = store->PendingJokes();
                        if (pending.empty()) return 0.0;
                        return static_cast<double>(std::max<int64_t>(
                            0, UnixSeconds(clock.Now()) - pending.front().submittedAt));
                    },
                .storeReconnects = [this] { return static_cast<double>(store->Reconnects()); },
                .storeReachable = [this] { return readiness.storeReachable.load(); },
                .draining = [this] { return readiness.draining.load(); },
            });
        }
        store->SeedCategorizedIfEmpty(SeedJokes(SeedJokesText(), UnixSeconds(clock.Now())));
        // Jokes stored under an earlier rule for duplicate keys get today's keys.
        store->RefreshDuplicateKeys(DuplicateKey);
        jokes.Reload();
    }

    void WatchForModeration(std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        bool failing = false;
        while (!stop.stop_requested()) {
            wake.wait_for(lock, stop, settings.refreshInterval, [] { return false; });
            if (stop.stop_requested()) break;
            try {
                // This look also reconnects to a database server that was away.
                jokes.ReloadIfChangedElsewhere();
                if (failing) std::cerr << "jokeserver: database reachable again\n";
                failing = false;
                readiness.storeReachable = true;
            } catch (const std::exception& error) {
                // A locked or unreachable database: the loaded jokes keep being
                // served; try again next time, and say so once per outage.
                if (!failing) std::cerr << "jokeserver: reloading jokes: " << error.what() << "\n";
                failing = true;
                readiness.storeReachable = false;
            }
        }
    }

    // Feeds systemd's watchdog from the network loop, so a loop that no longer
    // turns stops feeding it.
    void FeedWatchdog(std::chrono::microseconds interval) {
        NotifyWatchdog();
        watchdogTimer.expires_after(interval);
        watchdogTimer.async_wait([this, interval](boost::system::error_code error) {
            if (!error) FeedWatchdog(interval);
        });
    }

    ServerSettings settings;
    std::unique_ptr<JokeStore> store;
    FormTokens tokens;
    std::unique_ptr<PostLimit> postLimit;
    JokeService jokes;
    SubmissionService submissions;
    TrustedProxies proxies;
    Readiness readiness;
    std::unique_ptr<ServiceMetrics> metrics;  // null when metrics are off
    std::unique_ptr<LoginLimit> loginLimit;
    std::unique_ptr<AdminConsole> admin;  // null when the console is off
    Router router;
    asio::io_context ioContext;
    asio::executor_work_guard<asio::io_context::executor_type> work{ioContext.get_executor()};
    asio::steady_timer watchdogTimer{ioContext};
    asio::thread_pool pool;
    asio::thread_pool scrapePool{kScrapeThreads};
    HttpServer http;
    std::unique_ptr<MetricsListener> metricsListener;
    std::optional<Endpoint> metricsEndpoint;
    std::vector<std::thread> threads;
    std::jthread watcher;
    bool stopped = false;
};

ServerApp::ServerApp(ServerSettings settings, const Clock& clock)
    : impl_(std::make_unique<Impl>(std::move(settings), clock)) {}

ServerApp::~ServerApp() {
    Stop();
}

Endpoint ServerApp::Start() {
    Endpoint endpoint = impl_->http.Listen(impl_->settings.address, impl_->settings.port);
    if (impl_->metricsListener) {
        impl_->metricsEndpoint = impl_->metricsListener->Listen(impl_->settings.metricsAddress,
                                                                impl_->settings.metricsPort);
    }
    if (std::optional<std::chrono::microseconds> interval = WatchdogFeedInterval()) {
        asio::post(impl_->ioContext, [this, every = *interval] { impl_->FeedWatchdog(every); });
    }
    unsigned count = std::max(1u, impl_->settings.threads);
    for (unsigned i = 0; i < count; ++i) {
        impl_->threads.emplace_back([this] { RunNetworkThread(impl_->ioContext); });
    }
    impl_->watcher =
        std::jthread([this](std::stop_token stop) { impl_->WatchForModeration(stop); });
    return endpoint;
}

void ServerApp::Stop() {
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->readiness.draining = true;
    // The watchdog stays fed while the drain runs: the loop still turns.
    if (impl_->metricsListener) impl_->metricsListener->Stop();
    if (!impl_->http.Drain(impl_->settings.drainTimeout)) {
        // Posts still waiting on a locked database fail now instead of each
        // waiting out its busy timeout; they were never acknowledged.
        impl_->store->Interrupt();
        impl_->http.CloseAll();
    }
    impl_->pool.join();
    impl_->scrapePool.join();
    asio::post(impl_->ioContext, [this] { impl_->watchdogTimer.cancel(); });
    impl_->work.reset();
    impl_->ioContext.stop();
    for (std::thread& thread : impl_->threads) thread.join();
    impl_->threads.clear();
    if (impl_->watcher.joinable()) {
        impl_->watcher.request_stop();
        impl_->watcher.join();
    }
}

std::optional<Endpoint> ServerApp::MetricsEndpoint() const {
    return impl_->metricsEndpoint;
}

JokeService& ServerApp::Jokes() {
    return impl_->jokes;
}

std::string EndpointUrl(const Endpoint& endpoint) {
    bool ipv6 = endpoint.address.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + endpoint.address + "]" : endpoint.address) + ":" +
           std::to_string(endpoint.port);
}

}  // namespace jokeserver
