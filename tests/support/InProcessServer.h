// The joke service running in the test process on port 0 (of 127.0.0.1 unless
// the settings name another address), with a settable clock and a database of
// its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "ManualClock.h"
#include "TempDatabase.h"
#include "server/app/server_app.h"

namespace testsupport {

struct InProcessServer {
    // Serves `dbPath`, or a new database of its own (seeded on start) when it is empty.
    explicit InProcessServer(jokeserver::ServerSettings settings = {},
                             jokeserver::TimePoint start = LocalTime(2024, 3, 10, 12, 0, 0),
                             std::filesystem::path dbPath = {});
    ~InProcessServer();

    ManualClock clock;
    TempDatabase database;
    std::filesystem::path dbPath;
    std::unique_ptr<jokeserver::ServerApp> app;
    uint16_t port = 0;
};

}  // namespace testsupport
