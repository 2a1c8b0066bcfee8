/*
 * Writes the first event after a quiet spell at once and counts those that follow, which a
 * background thread sums up when the interval is over. Record and FlushLoop share the counters and
 * quietUntil_ under mutex_. The sink is called with that mutex held, so it must not call Record on
 * the same object.
 */
#include "server/http/event_summary.h"

#include "server/http/server_log.h"

namespace jokeserver {
namespace {

std::string DurationText(std::chrono::milliseconds interval) {
    // 10000 ms gives "10 s", 1500 ms stays "1500 ms".
    if (interval.count() % 1000 == 0) return std::to_string(interval.count() / 1000) + " s";
    return std::to_string(interval.count()) + " ms";
}

}  // namespace

EventSummary::EventSummary(std::string what, std::chrono::milliseconds interval, Sink sink)
    : what_(std::move(what)),
      interval_(interval),
      sink_(sink ? std::move(sink) : Sink(LogServerLine)),
      flusher_([this](std::stop_token stop) { FlushLoop(stop); }) {}

EventSummary::~EventSummary() {
    // The stop request ends either wait in FlushLoop. The join comes before the lock, since the
    // thread needs mutex_ to return from its wait.
    flusher_.request_stop();
    flusher_.join();
    std::lock_guard lock(mutex_);
    WriteSummary();
}

void EventSummary::Record(std::string_view client, std::string_view line) {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (now >= quietUntil_ && counted_ == 0) {
        // The first event after a quiet interval: written as it is.
        quietUntil_ = now + interval_;
        sink_(std::string(line));
        wake_.notify_all();
        return;
    }
    ++counted_;
    // Bounds the memory a flood can take; events of further clients still count in counted_.
    if (clients_.size() < kMaxClientsCounted) clients_.emplace(client);
    lastLine_ = line;
}

void EventSummary::WriteSummary() {
    if (counted_ == 0) return;
    bool capped = clients_.size() >= kMaxClientsCounted;
    std::string line = what_ + " " + std::to_string(counted_) +
                       (counted_ == 1 ? " more time from " : " more times from ") +
                       (capped ? "at least " : "") + std::to_string(clients_.size()) +
                       (clients_.size() == 1 ? " client" : " clients") + " in the last " +
                       DurationText(interval_) + "; the last: " + lastLine_;
    counted_ = 0;
    clients_.clear();
    lastLine_.clear();
    sink_(line);
}

void EventSummary::FlushLoop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (counted_ == 0 && std::chrono::steady_clock::now() >= quietUntil_) {
            // Nothing pending: sleep until the next first event.
            wake_.wait(lock, stop,
                       [this] { return std::chrono::steady_clock::now() < quietUntil_; });
            continue;
        }
        auto until = quietUntil_;
        // The predicate is never true, so this ends only at the deadline or on a stop request, not
        // when Record notifies.
        wake_.wait_until(lock, stop, until, [] { return false; });
        if (stop.stop_requested()) break;
        // Record may have written a new first event just after the deadline and moved quietUntil_
        // on; that interval is then waited out in turn.
        if (std::chrono::steady_clock::now() < quietUntil_) continue;
        if (counted_ > 0) {
            WriteSummary();
            // Events went on: the next ones are summed up too, an interval later.
            quietUntil_ = std::chrono::steady_clock::now() + interval_;
        }
    }
}

}  // namespace jokeserver
