// What counting costs a random-joke request: the router's answer without
// metrics, and with the Prometheus counters and histogram the service keeps
// when --metrics-address is given.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "HandlerServices.h"
#include "server/handlers/router.h"
#include "server/metrics/service_metrics.h"
#include "server/store/embedded_files.h"
#include "server/store/seed.h"

namespace jokeserver {
namespace {

// Runs one and the same request loop twice, with a null HandlerEvents pointer and with a
// ServiceMetrics behind it, so that the difference between the two times is the price of counting.
// The store is seeded, the jokes are reloaded and the router is built before the loop, which
// leaves only Handle in the timing. The clock stands still, so every request sees the same moment.
class FixedClock : public Clock {
public:
    TimePoint Now() const override { return std::chrono::system_clock::from_time_t(1700000000); }
};

void RandomJokes(benchmark::State& state, HandlerEvents* events) {
    FixedClock clock;
    testsupport::HandlerServices service(clock, jokeserver::SqliteStore::InMemory{});
    service.store.SeedIfEmpty(SeedRows(SeedJokesText(), 0));
    service.jokes.Reload();
    Router router(service.jokes, service.submissions, service.store, clock, UpdateSettings{},
                  TrustedProxies{}, service.readiness, events);
    Request request;
    request.method = "GET";
    request.target = "/Soft_Joke_Random.asp?p=127.0.0.1:8790&t=120000";
    request.peerAddress = "127.0.0.1";
    for (auto _ : state) benchmark::DoNotOptimize(router.Handle(request));
}

void BM_RandomJokeWithoutMetrics(benchmark::State& state) {
    RandomJokes(state, nullptr);
}
BENCHMARK(BM_RandomJokeWithoutMetrics);

void BM_RandomJokeCounted(benchmark::State& state) {
    // Declared in the caller, so it outlives the Router that is given its address.
    ServiceMetrics metrics("1.0.0", "sqlite");
    RandomJokes(state, &metrics);
}
BENCHMARK(BM_RandomJokeCounted);

}  // namespace
}  // namespace jokeserver

BENCHMARK_MAIN();
