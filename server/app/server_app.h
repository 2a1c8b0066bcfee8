// The whole service put together: store, services, HTTP server and threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/app/server_settings.h"
#include "server/clock/clock.h"
#include "server/http/http_server.h"
#include "server/jokes/joke_service.h"

namespace jokeserver {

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
