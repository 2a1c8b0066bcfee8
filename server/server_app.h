// The whole service put together: store, services, HTTP server and threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/clock/clock.h"
#include "server/http/http_server.h"
#include "server/jokes/joke_service.h"
#include "server/pages/pages.h"
#include "server/publish/joke_qr_code.h"
#include "server/publish/post_limit.h"

namespace jokeserver {

struct ServerSettings {
    // An SQLite file or a PostgreSQL connection string.
    std::string dbPath = "jokeserver.db";
    std::string address = "127.0.0.1";
    uint16_t port = 8790;
    unsigned threads = 1;
    UpdateSettings update;
    PostLimitSettings postLimit;
    // The key file that signs form tokens; empty: beside the database (DefaultSecretPath).
    std::string secretFile;
    // Proxies whose X-Forwarded-For names the client (addresses or networks).
    std::vector<std::string> trustedProxies;
    HttpLimits limits;
    // How long a stop waits for requests in flight before closing them unanswered.
    std::chrono::milliseconds drainTimeout{5000};
    // How often to look whether the moderation commands changed the database.
    std::chrono::milliseconds refreshInterval{1000};
    // Where the Prometheus metrics are served; empty: nowhere, and nothing is counted.
    std::string metricsAddress;
    uint16_t metricsPort = 0;
    // The ServiceWebHost of the desktop program served: its QR signature line
    // takes room in every joke's code.
    std::string programWebHost = std::string(BuiltProgramWebHost());
};

class ServerApp {
public:
    // Opens the database (migrating it, and seeding it when it holds no jokes),
    // loads the approved jokes and the token key; throws StoreError, or
    // std::runtime_error for an unusable key file or proxy list.
    ServerApp(ServerSettings settings, const Clock& clock);
    ~ServerApp();
    ServerApp(const ServerApp&) = delete;
    ServerApp& operator=(const ServerApp&) = delete;

    // Listens (and on the metrics address, when set) and starts serving;
    // throws std::system_error when it can't listen.
    Endpoint Start();
    // Where the metrics are served once started; nullopt when they are off.
    std::optional<Endpoint> MetricsEndpoint() const;
    // Stops accepting and answers the requests in flight; after drainTimeout
    // closes the rest and interrupts database waits, then stops the threads.
    // Every post answered as stored is committed. Idempotent.
    void Stop();

    JokeService& Jokes();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Returns "http://ADDR:PORT/" style text for the endpoint, with IPv6 in brackets.
std::string EndpointUrl(const Endpoint& endpoint);

}  // namespace jokeserver
