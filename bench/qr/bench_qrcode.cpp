// RenderCode against libqrencode's encoding of the same version-40 text.
#include <benchmark/benchmark.h>

#include <chrono>

#include "qr_bench_hook.h"

namespace {

void BM_EncodeVersion40(benchmark::State& state) {
    TimedQRCodeGraphic picture;
    PrepareVersion40(picture);
    for (auto _ : state) picture.Encode();
}
BENCHMARK(BM_EncodeVersion40)->Unit(benchmark::kMicrosecond);

// Steady state: the bitmap already has its size, as when a picture is painted again.
void BM_RenderCodeVersion40(benchmark::State& state) {
    TimedQRCodeGraphic picture;
    PrepareVersion40(picture);
    picture.RenderCode();
    for (auto _ : state) picture.RenderCode();
}
BENCHMARK(BM_RenderCodeVersion40)->Unit(benchmark::kMicrosecond);

// Both in one loop, timed apart; render_percent is RenderCode's time as a share of
// the encoding's.
void BM_RenderShareOfEncode(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    TimedQRCodeGraphic picture;
    PrepareVersion40(picture);
    picture.RenderCode();
    Clock::duration encoding{}, rendering{};
    for (auto _ : state) {
        const auto start = Clock::now();
        picture.Encode();
        const auto encoded = Clock::now();
        picture.RenderCode();
        const auto rendered = Clock::now();
        encoding += encoded - start;
        rendering += rendered - encoded;
    }
    state.counters["render_percent"] = 100.0 * std::chrono::duration<double>(rendering).count() /
                                       std::chrono::duration<double>(encoding).count();
}
BENCHMARK(BM_RenderShareOfEncode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
