// "换一个" against a service that answers 1 KiB to 1 MiB (the most a fetch keeps)
// in the shapes that cost the joke box's layout most: one run of digits with no
// place to break a line, many short lines, and one long line of Chinese. Timed
// from the click until the box has painted the answer; the counter shown_chars
// is what the box holds afterwards.
//
// Run: build/bench/app/bench_joke_box (offscreen unless DISPLAY is set);
// --benchmark_filter=unbroken_run/ limits it to one shape.
#include "LoopbackServer.h"
#include "app/Unit1.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

enum class Shape { UnbrokenRun, ShortLines, ChineseLine };

// `bytes` bytes of code page 936 in `shape`.
std::string Answer(Shape shape, std::size_t bytes) {
    std::string piece;
    switch (shape) {
        case Shape::UnbrokenRun:
            piece = "1234567890";
            break;
        case Shape::ShortLines:
            piece = "\xD0\xA6\xBB\xB0\r\n";  // 笑话 CR LF
            break;
        case Shape::ChineseLine:
            piece = "\xD0\xA6";  // 笑
            break;
    }
    std::string answer;
    answer.reserve(bytes + piece.size());
    while (answer.size() < bytes) answer += piece;
    answer.resize(bytes);
    return answer;
}

void BM_AnotherJoke(benchmark::State& state, Shape shape) {
    const std::string answer = Answer(shape, static_cast<std::size_t>(state.range(0)));
    LoopbackServer service([&answer](const std::string&, auto& conn) {
        conn.Send(LoopbackServer::Response(200, answer));
    });
    ::setenv("http_proxy", service.Url().c_str(), 1);
    ::setenv("no_proxy", "", 1);
    TForm1 form;
    form.show();
    QApplication::processEvents();
    for (auto _ : state) {
        form.Button_GetJoke_Random->click();
        form.Memo1->viewport()->repaint();
    }
    state.counters["shown_chars"] = static_cast<double>(form.Memo1->toPlainText().size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->RangeMultiplier(2)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_AnotherJoke, unbroken_run, Shape::UnbrokenRun)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_AnotherJoke, short_lines, Shape::ShortLines)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_AnotherJoke, chinese_line, Shape::ChineseLine)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
