// What the service is told at its start: the database, the listeners, the limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "server/http/http_server.h"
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
    // The moderation console at /admin/: off unless asked for.
    bool admin = false;
    // When not empty, the console answers only clients in these networks.
    std::vector<std::string> adminNetworks;
    // Where the Prometheus metrics are served; empty: nowhere, and nothing is counted.
    std::string metricsAddress;
    uint16_t metricsPort = 0;
    // The ServiceWebHost of the desktop program served: its QR signature line
    // takes room in every joke's code.
    std::string programWebHost = std::string(BuiltProgramWebHost());
};

}  // namespace jokeserver
