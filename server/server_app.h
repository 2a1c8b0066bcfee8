// The whole service put together: store, services, HTTP server and threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "server/clock/clock.h"
#include "server/http/http_server.h"
#include "server/jokes/joke_service.h"
#include "server/pages/pages.h"
#include "server/publish/rate_limiter.h"

namespace jokeserver {

struct ServerSettings {
    // An SQLite file or a PostgreSQL connection string.
    std::string dbPath = "jokeserver.db";
    std::string address = "127.0.0.1";
    uint16_t port = 8790;
    unsigned threads = 1;
    UpdateSettings update;
    PostLimit postLimit;
    HttpLimits limits;
    // How often to look whether the moderation commands changed the database.
    std::chrono::milliseconds refreshInterval{1000};
};

class ServerApp {
public:
    // Opens the database (migrating it, and seeding it when it holds no jokes)
    // and loads the approved jokes; throws StoreError.
    ServerApp(ServerSettings settings, const Clock& clock);
    ~ServerApp();
    ServerApp(const ServerApp&) = delete;
    ServerApp& operator=(const ServerApp&) = delete;

    // Listens and starts serving; throws std::system_error when it can't listen.
    Endpoint Start();
    // Stops accepting, lets posts in progress commit, then stops the threads. Idempotent.
    void Stop();

    JokeService& Jokes();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Returns "http://ADDR:PORT/" style text for the endpoint, with IPv6 in brackets.
std::string EndpointUrl(const Endpoint& endpoint);

}  // namespace jokeserver
