// FetchUrlText of a 1 MiB GBK body (the most it returns) from loopback, against a plain libcurl
// fetch into memory plus an ICU decode of the same bytes; then the peak
// memory of one fetch above the process's baseline.
#include "LoopbackServer.h"
#include "service/GetUrlCodes.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace {

std::string MakeGbkBody() {
    // Chinese text with Chinese punctuation and line breaks, as jokes are:
    // "从前有座山，山里有座庙。" CR LF, repeated to exactly 1 MiB.
    std::string body;
    body.reserve(kMaxBodyBytes);
    const std::string piece =
        "\xB4\xD3\xC7\xB0\xD3\xD0\xD7\xF9\xC9\xBD\xA3\xAC\xC9\xBD\xC0\xEF\xD3\xD0\xD7\xF9"
        "\xC3\xED\xA1\xA3\r\n";
    while (body.size() + piece.size() <= kMaxBodyBytes) body += piece;
    body.resize(kMaxBodyBytes, ' ');
    return body;
}

const std::string& Body() {
    static const std::string body = MakeGbkBody();
    return body;
}

// Built once, so the server side allocates nothing while a fetch is measured.
const std::string& Answer() {
    static const std::string answer = LoopbackServer::Response(200, Body());
    return answer;
}

LoopbackServer& Server() {
    static LoopbackServer server([](const std::string& request, auto& conn) {
        // "/small" warms up the libraries without leaving large freed blocks.
        if (request.rfind("GET /small", 0) == 0) {
            conn.Send(LoopbackServer::Response(200, Body().substr(0, 4096)));
        } else {
            conn.Send(Answer());
        }
    });
    return server;
}

size_t Append(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_FetchUrlText(benchmark::State& state) {
    const QString url = QString::fromStdString(Server().Url("/big"));
    for (auto _ : state) {
        QString text;
        FetchUrlText(url, text);
        if (text.isEmpty()) state.SkipWithError("empty");
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Body().size()));
}

void BM_PlainCurlAndIcu(benchmark::State& state) {
    const std::string url = Server().Url("/big");
    for (auto _ : state) {
        std::string bytes;
        CURL* e = curl_easy_init();
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Append);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &bytes);
        curl_easy_perform(e);
        curl_easy_cleanup(e);
        UErrorCode status = U_ZERO_ERROR;
        UConverter* conv = ucnv_open("windows-936-2000", &status);
        std::u16string text(bytes.size(), u'\0');
        const int32_t n = ucnv_toUChars(conv, text.data(), static_cast<int32_t>(text.size()),
                                        bytes.data(), static_cast<int32_t>(bytes.size()), &status);
        text.resize(static_cast<size_t>(n));
        ucnv_close(conv);
        if (U_FAILURE(status) || text.empty()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Body().size()));
}

BENCHMARK(BM_FetchUrlText)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainCurlAndIcu)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Answer();
    Server();
    {
        // Load the libraries and the converter table before measuring.
        QString warm;
        FetchUrlText(QString::fromStdString(Server().Url("/small")), warm);
    }
    // Peak memory of one fetch: reset the high-water mark, fetch, read it.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long baseline = StatusKb("VmRSS:");
    long peak = 0;
    {
        QString text;
        FetchUrlText(QString::fromStdString(Server().Url("/big")), text);
        peak = StatusKb("VmHWM:");
    }
    const double bodyKb = static_cast<double>(Body().size()) / 1024.0;
    const double memoryRatio = static_cast<double>(peak - baseline) / bodyKb;

    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    const double ours = recorder.times["BM_FetchUrlText/min_time:2.000"];
    const double plain = recorder.times["BM_PlainCurlAndIcu/min_time:2.000"];
    std::printf("\nFetchUrlText / (libcurl + ICU): %.3f (target <= 1.3)\n", ours / plain);
    std::printf("peak memory above baseline: %.0f KiB = %.2f x body (target <= 2.5)\n",
                static_cast<double>(peak - baseline), memoryRatio);
    return 0;
}
