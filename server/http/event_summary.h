// Repeated events of one kind (refused connections, network or storage errors)
// logged as at most one line per interval: the first of a quiet spell at once,
// with its detail; the rest counted and summed up in one line when the interval
// is over. A flood of clients then costs a few lines, not one per event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

namespace jokeserver {

class EventSummary {
public:
    using Sink = std::function<void(const std::string& line)>;

    // `what` names one event in the summary line, e.g. "refused a connection".
    // Lines go to `sink` (by default the server's log).
    explicit EventSummary(std::string what, std::chrono::milliseconds interval,
                          Sink sink = nullptr);
    // Writes what is still counted.
    ~EventSummary();
    EventSummary(const EventSummary&) = delete;
    EventSummary& operator=(const EventSummary&) = delete;

    // Records one event from `client` (the key it is counted under); `line` is
    // what gets written when this event is the first of a quiet spell. Any thread.
    void Record(std::string_view client, std::string_view line);

    // Distinct clients are remembered up to this many per interval; past it the
    // summary says "at least".
    static constexpr size_t kMaxClientsCounted = 10000;

private:
    void FlushLoop(std::stop_token stop);
    // Writes the summary of the counted events, if any; called with mutex_ held.
    void WriteSummary();

    const std::string what_;
    const std::chrono::milliseconds interval_;
    const Sink sink_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::chrono::steady_clock::time_point quietUntil_{};
    size_t counted_ = 0;
    std::unordered_set<std::string> clients_;
    std::string lastLine_;
    std::jthread flusher_;  // last: it uses everything above
};

}  // namespace jokeserver
