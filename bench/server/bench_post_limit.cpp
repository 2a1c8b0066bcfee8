// Time per post with many client addresses tracked by the post limit.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/clock/clock.h"
#include "server/publish/memory_post_limit.h"

namespace jokeserver {
namespace {

class FixedClock : public Clock {
public:
    TimePoint Now() const override { return now; }
    TimePoint now = std::chrono::system_clock::from_time_t(1700000000);
};

std::vector<std::string> Addresses(int count) {
    std::vector<std::string> addresses;
    addresses.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        addresses.push_back("10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) +
                            "." + std::to_string(i & 255));
    }
    return addresses;
}

// Every address posted once within the window, then posts from them in turn.
void BM_PostWithTrackedAddresses(benchmark::State& state) {
    FixedClock clock;
    MemoryPostLimit limit(PostLimitSettings{10, std::chrono::minutes(10)});
    std::vector<std::string> addresses = Addresses(static_cast<int>(state.range(0)));
    for (const std::string& address : addresses) limit.TryCharge(address, clock.now);
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(limit.TryCharge(addresses[next], clock.now));
        next = (next + 1) % addresses.size();
    }
}
BENCHMARK(BM_PostWithTrackedAddresses)
    ->Arg(1000)
    ->Arg(20000)
    ->Arg(50000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace jokeserver

BENCHMARK_MAIN();
