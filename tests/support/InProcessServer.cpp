#include "InProcessServer.h"

namespace jokeserver::test {

InProcessServer::InProcessServer(ServerSettings settings, TimePoint start,
                                 std::filesystem::path existing)
    : clock(start), dbPath(existing.empty() ? database.path() : std::move(existing)) {
    settings.dbPath = dbPath.string();
    settings.port = 0;
    app = std::make_unique<ServerApp>(settings, clock);
    port = app->Start().port;
}

InProcessServer::~InProcessServer() {
    app->Stop();
}

}  // namespace jokeserver::test
