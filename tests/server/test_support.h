// Shared helpers of the jokeserver tests: a settable clock, a temporary folder
// and a server running in the test process on port 0.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "server/clock/clock.h"
#include "server/server_app.h"

namespace jokeserver::test {

class ManualClock : public Clock {
public:
    explicit ManualClock(TimePoint start) : now_(start) {}
    TimePoint Now() const override { return now_.load(); }
    void Set(TimePoint time) { now_.store(time); }
    void Advance(std::chrono::seconds by) { now_.store(now_.load() + by); }

private:
    std::atomic<TimePoint> now_;
};

// Returns the time point of the given local date and time.
TimePoint LocalTime(int year, int month, int day, int hour, int minute, int second);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A ServerApp in this process on 127.0.0.1, port 0, with a settable clock.
struct InProcessServer {
    explicit InProcessServer(ServerSettings settings = {},
                             TimePoint start = LocalTime(2024, 3, 10, 12, 0, 0),
                             std::filesystem::path dbPath = {});
    ~InProcessServer();

    ManualClock clock;
    TempDir dir;
    std::filesystem::path dbPath;
    std::unique_ptr<ServerApp> app;
    uint16_t port = 0;
};

// Returns the GBK bytes of UTF-8 text, as an independent check (iconv, not ICU).
std::string GbkViaIconv(const std::string& utf8);

}  // namespace jokeserver::test
