// Start-up benchmark: time from process start to the first paint of the main
// window with the daily joke from a loopback server, against a bare Qt window
// of the same size showing the same text without any network. Both run
// alternately in the same run; medians are compared (the target for their
// ratio is in bench/README.md).
//
// With --trickle SECONDS instead of the bare program: one start against a
// service that sends its daily joke 4 bytes every 2 s for up to SECONDS (never
// silent for long, never slower than the minimum rate), which the window waits for.
#include "LoopbackServer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

const std::string kJokeGbk =
    "\xB4\xD3\xC7\xB0\xD3\xD0\xD7\xF9\xC9\xBD\xA3\xAC\xC9\xBD\xC0\xEF\xD3\xD0\xD7\xF9\xC3\xED\xA1"
    "\xA3";
const char* kJokeUtf8 = "从前有座山，山里有座庙。";

// What one start reports, in milliseconds: the time to the first paint and the
// processor time spent by then, by the main thread and by all threads. On a
// busy machine the time follows the processor time of all threads, as work
// on another thread finds no free core; on an idle one, the main thread's.
struct Start {
    double ms = -1;
    double mainThreadMs = -1;
    double allThreadsMs = -1;
};

// Runs `program` once and returns what it reports.
Start RunOnce(const std::string& program) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::string t0 = std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec);
    ::setenv("BENCH_T0_NS", t0.c_str(), 1);
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (rc == 0) waitpid(pid, &status, 0);
    Start start;
    if (std::sscanf(text.c_str(), "%lf %lf %lf", &start.ms, &start.mainThreadMs,
                    &start.allThreadsMs) != 3) {
        return {};
    }
    return start;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// One start of `program` against a trickling service.
int Trickle(const std::string& program, int seconds) {
    LoopbackServer service([seconds](const std::string&, auto& conn) {
        const int bytes = seconds / 2 * 4;
        if (!conn.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) +
                       "\r\n\r\n")) {
            return;
        }
        for (int i = 0; i < bytes / 4 && conn.Send("xxxx"); ++i) sleep(2);
    });
    ::setenv("http_proxy", service.Url().c_str(), 1);
    ::setenv("no_proxy", "", 1);
    if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const double ms = RunOnce(program).ms;
    std::printf("daily joke trickled for up to %d s: start to first paint %.1f s\n", seconds,
                ms / 1000);
    return ms < 0 ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[2]) == "--trickle")
        return Trickle(argv[1], std::atoi(argv[3]));
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s QUILLOMAT_PROGRAM BARE_PROGRAM [RUNS]\n"
                     "       %s QUILLOMAT_PROGRAM --trickle SECONDS\n",
                     argv[0], argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 15;
    LoopbackServer service(
        [](const std::string&, auto& conn) { conn.Send(LoopbackServer::Response(200, kJokeGbk)); });
    // The program's addresses are build settings; the proxy brings them here.
    ::setenv("http_proxy", service.Url().c_str(), 1);
    ::setenv("no_proxy", "", 1);
    ::setenv("BENCH_JOKE", kJokeUtf8, 1);
    if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::vector<Start> ours, bare;
    RunOnce(argv[1]);  // warm the file cache for both
    RunOnce(argv[2]);
    for (int i = 0; i < runs; ++i) {
        ours.push_back(RunOnce(argv[1]));
        bare.push_back(RunOnce(argv[2]));
    }
    const auto failed = [](const Start& s) { return s.ms < 0; };
    if (std::any_of(ours.begin(), ours.end(), failed) ||
        std::any_of(bare.begin(), bare.end(), failed)) {
        std::fprintf(stderr, "a run reported no first paint\n");
        return 1;
    }
    const auto median = [](const std::vector<Start>& starts, double Start::*field) {
        std::vector<double> values;
        for (const Start& s : starts) values.push_back(s.*field);
        return Median(values);
    };
    std::printf("platform: %s, runs: %d, daily-joke requests served: %zu\n",
                std::getenv("DISPLAY") ? "xcb" : "offscreen", runs, service.Requests().size());
    std::printf("%-36s %10s %22s %22s\n", "medians", "time (ms)", "main thread CPU (ms)",
                "all threads CPU (ms)");
    const std::pair<const char*, const std::vector<Start>*> rows[] = {
        {"quillomat start to first paint", &ours}, {"bare Qt window start to first paint", &bare}};
    for (const auto& [name, starts] : rows) {
        std::printf("%-36s %10.1f %22.1f %22.1f\n", name, median(*starts, &Start::ms),
                    median(*starts, &Start::mainThreadMs), median(*starts, &Start::allThreadsMs));
    }
    std::printf("ratio: %.2f (main thread CPU %.2f, all threads CPU %.2f)\n",
                median(ours, &Start::ms) / median(bare, &Start::ms),
                median(ours, &Start::mainThreadMs) / median(bare, &Start::mainThreadMs),
                median(ours, &Start::allThreadsMs) / median(bare, &Start::allThreadsMs));
    return 0;
}
