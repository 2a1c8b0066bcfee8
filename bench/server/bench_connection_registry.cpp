// What the connection registry costs a keep-alive request (its two state
// changes: idle to waiting when the request begins, back to idle after the
// answer) and a new connection at the cap (one admitted in the slot of one
// that waits), with few or many connections and networks open.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/http/connection_registry.h"

namespace jokeserver {
namespace {

constexpr size_t kNoCap = 1000000;

// Opens `connections` idle ones spread over `networks` networks of 64 clients' worth.
std::vector<ConnectionRegistry::Handle> OpenIdle(ConnectionRegistry& registry, int connections,
                                                 int networks) {
    std::vector<ConnectionRegistry::Handle> handles;
    for (int i = 0; i < connections; ++i) {
        std::string network = "n" + std::to_string(i % networks);
        std::string client = network + "/" + std::to_string(i / networks / 64);
        auto admission = registry.Admit({client, network, true}, {kNoCap, kNoCap, 1});
        registry.SetState(admission.handle, ConnectionState::Idle);
        handles.push_back(admission.handle);
    }
    return handles;
}

void BM_KeepAliveRequest(benchmark::State& state) {
    ConnectionRegistry registry;
    auto handles =
        OpenIdle(registry, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    size_t next = 0;
    for (auto _ : state) {
        auto handle = handles[next++ % handles.size()];
        registry.SetState(handle, ConnectionState::Waiting);
        registry.SetState(handle, ConnectionState::Idle);
    }
    for (auto handle : handles) registry.Remove(handle);
}
BENCHMARK(BM_KeepAliveRequest)->Args({16, 1})->Args({19936, 312})->Args({19936, 19936});

void BM_AdmitAtTheCap(benchmark::State& state) {
    ConnectionRegistry registry;
    const int connections = static_cast<int>(state.range(0));
    auto handles = OpenIdle(registry, connections, static_cast<int>(state.range(1)));
    for (auto handle : handles) registry.SetState(handle, ConnectionState::Waiting);
    const ConnectionCaps caps{static_cast<size_t>(connections), 64, 1};
    for (auto _ : state) {
        auto admission = registry.Admit({"newcomer", "elsewhere", true}, caps);
        // The one that made room closes; the newcomer waits on its request.
        for (const auto& given : admission.givenUp) benchmark::DoNotOptimize(given.client);
        handles.push_back(admission.handle);
    }
    for (auto handle : handles) registry.Remove(handle);
}
BENCHMARK(BM_AdmitAtTheCap)->Args({19936, 312})->Args({19936, 19936});

}  // namespace
}  // namespace jokeserver

BENCHMARK_MAIN();
