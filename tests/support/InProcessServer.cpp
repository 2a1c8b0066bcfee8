/*
 * Points the settings at the chosen database and at port 0, starts the app with them and keeps the
 * port that Start returns; the destructor stops it.
 */
#include "InProcessServer.h"

namespace testsupport {

InProcessServer::InProcessServer(jokeserver::ServerSettings settings, jokeserver::TimePoint start,
                                 std::filesystem::path existing)
    : clock(start), dbPath(existing.empty() ? database.Path() : std::move(existing)) {
    settings.dbPath = dbPath.string();
    settings.port = 0;
    app = std::make_unique<jokeserver::ServerApp>(settings, clock);
    port = app->Start().port;
}

InProcessServer::~InProcessServer() {
    app->Stop();
}

}  // namespace testsupport
