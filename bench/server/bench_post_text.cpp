// Time of one post through the router against the size of its form body, for
// the shapes of text that cost the text rules most: combining marks that the
// normaliser must put in order, marks hidden between format characters,
// characters that decompose into marks, and plain ASCII and Chinese text.
// Every body is a real form (token, cookie, raw UTF-8 joke) of exactly the
// size given, 1 KiB to the 64 KiB a body may have; the time must grow
// linearly with it: bytes_per_second stays flat (it halves with each doubling
// where the cost is quadratic). At 1 KiB a valid joke also runs the QR encoder.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "HandlerServices.h"
#include "server/handlers/router.h"

namespace jokeserver {
namespace {

class FixedClock : public Clock {
public:
    TimePoint Now() const override { return std::chrono::system_clock::from_time_t(1700000000); }
};

constexpr std::string_view kPublish = "/Index.asp?Action=Add&v=jovelune1.0.20140814";

// Appends pieces in turn until the text is `bytes` long, padding with 'a'
// where the next piece would not fit.
std::string Cycle(std::string text, std::initializer_list<std::string_view> pieces, size_t bytes) {
    while (true) {
        for (std::string_view piece : pieces) {
            if (text.size() + piece.size() > bytes) {
                text.append(bytes - text.size(), 'a');
                return text;
            }
            text += piece;
        }
    }
}

// Blocks of one mark each, the blocks in decreasing combining class (240, 234,
// 233, 232, 230, 220, 216, 202, 1): every mark goes in front of all the marks
// of the blocks before it.
std::string MarksInDecreasingClass(size_t bytes) {
    constexpr std::string_view kMarks[] = {"\u0345", "\u035D", "\u035C", "\u0315", "\u0301",
                                           "\u0316", "\u031B", "\u0327", "\u0334"};
    std::string text = "a";
    size_t block = (bytes - 1) / 2 / std::size(kMarks) + 1;
    for (std::string_view mark : kMarks) {
        for (size_t i = 0; i < block && text.size() + 2 <= bytes; ++i) text += mark;
    }
    text.append(bytes - text.size(), 'a');
    return text;
}

std::string OneMark(size_t bytes) {
    return Cycle("a", {"\u0301"}, bytes);
}

// Classes 230 and 220 in turn: each 220 goes in front of every 230 before it.
std::string AlternatingMarks(size_t bytes) {
    return Cycle("a", {"\u0301", "\u0316"}, bytes);
}

// The same, each mark followed by a zero-width space, which the rules drop first.
std::string MarksBetweenZeroWidthSpaces(size_t bytes) {
    return Cycle("a", {"\u0301\u200B", "\u0316\u200B"}, bytes);
}

// U+0F73 has class 0 but decomposes into two marks (classes 129 and 130).
std::string TibetanVowelSigns(size_t bytes) {
    return Cycle("", {"\u0F73"}, bytes);
}

// Diaeresis and katakana voiced sound mark: GBK characters that NFKC spells as
// a space and a mark (classes 230 and 8); without the spaces the duplicate key
// gets one long run of marks.
std::string SpaceLedMarks(size_t bytes) {
    return Cycle("", {"\u00A8", "\u309B"}, bytes);
}

std::string Ascii(size_t bytes) {
    return Cycle("", {"The quick brown fox jumps over the lazy dog. ", "Again!\n"}, bytes);
}

std::string Chinese(size_t bytes) {
    return Cycle("", {"有一天，小明去买菜。", "\n"}, bytes);
}

void Post(benchmark::State& state, std::string (*shape)(size_t)) {
    FixedClock clock;
    testsupport::HandlerServices services(clock, jokeserver::SqliteStore::InMemory{},
                                          std::string(32, 'k'),
                                          PostLimitSettings{1u << 30, std::chrono::seconds(60)});
    Router router(services.jokes, services.submissions, services.store, clock, UpdateSettings{},
                  TrustedProxies{}, services.readiness);
    std::string token = services.tokens.Issue();
    std::string head = "csrf=" + token + "&author=&joke=";
    auto bytes = static_cast<size_t>(state.range(0));
    Request request;
    request.method = "POST";
    request.target = std::string(kPublish);
    request.contentType = "application/x-www-form-urlencoded";
    request.cookie = "jokeserver_csrf=" + token;
    request.peerAddress = "127.0.0.1";
    request.body = head + shape(bytes - head.size());
    for (auto _ : state) benchmark::DoNotOptimize(router.Handle(request));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->RangeMultiplier(2)->Range(1 << 10, 64 << 10)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(Post, marks_in_decreasing_class, MarksInDecreasingClass)->Apply(Sizes);
BENCHMARK_CAPTURE(Post, one_mark, OneMark)->Apply(Sizes);
BENCHMARK_CAPTURE(Post, alternating_marks, AlternatingMarks)->Apply(Sizes);
BENCHMARK_CAPTURE(Post, marks_between_zero_width_spaces, MarksBetweenZeroWidthSpaces)->Apply(Sizes);
BENCHMARK_CAPTURE(Post, tibetan_vowel_signs, TibetanVowelSigns)->Apply(Sizes);
BENCHMARK_CAPTURE(Post, space_led_marks, SpaceLedMarks)->Apply(Sizes);
BENCHMARK_CAPTURE(Post, ascii, Ascii)->Apply(Sizes);
BENCHMARK_CAPTURE(Post, chinese, Chinese)->Apply(Sizes);

}  // namespace
}  // namespace jokeserver

BENCHMARK_MAIN();
