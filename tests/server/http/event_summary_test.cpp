// Repeated log events: the first of a quiet spell is written as it is, the
// rest of the interval becomes one line with the count.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "WaitFor.h"
#include "server/http/event_summary.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;

// Collects the lines an EventSummary writes, so the tests can compare them with the events they
// recorded. The sink holds a pointer to this object, so a Lines has to be declared before the
// summary that uses it and outlive it. The mutex lets a line arrive from another thread while the
// test polls Get.
class Lines {
public:
    EventSummary::Sink Sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> Get() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(EventSummary, AFloodBecomesTheFirstLineAndOneCountPerInterval) {
    Lines lines;
    EventSummary summary("refused a connection", 200ms, lines.Sink());
    // Event 0 is written at once and the other 1999 are counted; even and odd numbers alternate
    // between two clients.
    for (int i = 0; i < 2000; ++i) {
        summary.Record(i % 2 ? "192.0.2.1" : "2001:db8::/64", "refused #" + std::to_string(i));
    }
    ASSERT_TRUE(testsupport::WaitFor([&] { return lines.Get().size() >= 2; }));
    std::vector<std::string> written = lines.Get();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], "refused #0");
    EXPECT_EQ(written[1],
              "refused a connection 1999 more times from 2 clients in the last 200 ms; the last: "
              "refused #1999");

    // After a quiet interval the next event is written at once again.
    auto quietSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::WaitFor([&] {
        // Makes WaitFor wait 600 ms, three intervals, before recording. Returning true straight
        // after means the event is recorded once.
        if (std::chrono::steady_clock::now() - quietSince < 3 * 200ms) return false;
        summary.Record("192.0.2.9", "after the quiet");
        return true;
    }));
    ASSERT_EQ(lines.Get().size(), 3u);
    EXPECT_EQ(lines.Get()[2], "after the quiet");
}

TEST(EventSummary, WritesWhatIsStillCountedWhenItEnds) {
    Lines lines;
    {
        // Ten seconds is far longer than the block lasts, so the second line comes from the
        // destructor.
        EventSummary summary("storage error", 10s, lines.Sink());
        summary.Record("loopback", "first");
        summary.Record("loopback", "second");
    }
    EXPECT_EQ(lines.Get(),
              (std::vector<std::string>{"first",
                                        "storage error 1 more time from 1 client in the "
                                        "last 10 s; the last: second"}));
}

}  // namespace
}  // namespace jokeserver
